import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Envelope } from '../src/lib/bridge';
import { applyLanguage } from '../src/lib/i18n.svelte';
import { ReportCard } from '../src/lib/reportCard.svelte';
import { SettingsStore } from '../src/stores/settings.svelte';
import { installFakeBridge, removeFakeBridge, type Posted } from './fakeBridge';

beforeEach(() => applyLanguage('en'));
afterEach(removeFakeBridge);

const ok = (value: unknown): Envelope => ({ ok: true, value });
const fail = (error: unknown): Envelope => ({ ok: false, error });
const REPORT = 'Informe de Brova\nIdentificador: BRV-7Q2K\n';

function card(answers: Record<string, Envelope | (() => Envelope)>, clipboard: (text: string) => Promise<void> = async () => {}) {
  const post = installFakeBridge(async (m: Posted) => {
    const answer = answers[m.cmd];
    return typeof answer === 'function' ? answer() : (answer ?? ok(null));
  });
  const settings = new SettingsStore();
  const copied: string[] = [];
  const report = new ReportCard(settings, {
    writeClipboard: async (pending) => {
      const text = await pending;
      await clipboard(text);
      copied.push(text);
    },
  });
  const cmds = () => post.mock.calls.map(([m]) => m.cmd);
  return { report, settings, copied, post, cmds };
}

describe('report card', () => {
  it('copy fetches the report, takes its identifier and says so', async () => {
    const { report, settings, copied } = card({ report_text: ok(REPORT) });
    expect(settings.settings.report.id).toBe('');
    await report.copyReport();
    expect(copied).toEqual([REPORT]);
    expect(settings.settings.report.id).toBe('BRV-7Q2K');
    expect([report.status, report.statusIsError]).toEqual(['Report copied.', false]);
  });

  it('the clipboard write starts inside the click, before the report arrives', async () => {
    let answer: (envelope: Envelope) => void = () => {};
    installFakeBridge((m: Posted) =>
      m.cmd === 'report_text' ? new Promise<Envelope>((done) => (answer = done)) : Promise.resolve(ok(null)));
    const written: Promise<string>[] = [];
    const report = new ReportCard(new SettingsStore(), {
      writeClipboard: (text) => {
        written.push(text);
        return text.then(() => {});
      },
    });
    const copying = report.copyReport();
    expect(written).toHaveLength(1);  // no wait before the write: the gesture still counts
    answer(ok(REPORT));
    await copying;
    await expect(written[0]).resolves.toBe(REPORT);
    expect(report.status).toBe('Report copied.');
  });

  it('a report without the identifier line leaves the identifier as it was', async () => {
    const { report, settings } = card({ report_text: ok('no id here') });
    settings.setReportId('OLD');
    await report.copyReport();
    expect(settings.settings.report.id).toBe('OLD');
  });

  it.each([
    ['the report fails', { report_text: fail('x') }, async () => {}],
    ['the clipboard fails', { report_text: ok(REPORT) }, async () => Promise.reject(new Error('denied'))],
  ])('mailing stops before the mail program when %s', async (_, answers, clipboard) => {
    const { report, cmds } = card(answers, clipboard);
    await report.mailReport();
    expect(cmds()).not.toContain('report_mail');
    expect([report.status, report.statusIsError]).toEqual(['The report could not be copied.', true]);
  });

  it('a refused mail link says there is no mail program, whatever the rejection', async () => {
    const { report, post } = card({ report_text: ok(REPORT), report_mail: fail('queue.error.generic') });
    await report.mailReport();
    const mail = post.mock.calls.find(([m]) => m.cmd === 'report_mail')![0];
    expect(mail.args.subject).toBe('Brova report');
    expect(report.statusIsError).toBe(true);
    expect(report.status).toMatch(/no email app/);
  });

  it('saving: a cancelled dialog shows nothing; a failed write shows cannot_write', async () => {
    const cancelled = card({ pick_save: ok(null) });
    await cancelled.report.saveReport();
    expect(cancelled.cmds()).toEqual(['pick_save']);
    expect(cancelled.post.mock.calls[0][0].args).toEqual({ path: 'informe-brova.txt', title: 'Save to a file' });
    expect(cancelled.report.status).toBe('');

    const failed = card({ pick_save: ok('/tmp/r.txt'), report_save: fail('x') });
    await failed.report.saveReport();
    expect(failed.report.statusIsError).toBe(true);

    const saved = card({ pick_save: ok('/tmp/r.txt') });
    await saved.report.saveReport();
    expect(saved.report.status).toBe('Report saved.');
  });

  it('a new identifier or a cleared log fetches the report again only while it is shown', async () => {
    let id = 'A';
    const { report, settings, cmds } = card({
      report_new_id: () => ok((id = 'B')),
      report_text: () => ok(`Identificador: ${id}\n`),
      report_clear: ok(true),
    });
    await report.newReportId();
    expect(settings.settings.report.id).toBe('B');
    expect(cmds()).toEqual(['report_new_id']);
    await report.clearUsageLog();
    expect(cmds()).toEqual(['report_new_id', 'report_clear']);
    expect(report.status).toBe('Usage log cleared.');

    await report.toggleReport();
    expect(report.text).toBe('Identificador: B\n');
    await report.newReportId();
    expect(cmds().filter((c) => c === 'report_text')).toHaveLength(2);
    await report.clearUsageLog();
    expect(cmds().filter((c) => c === 'report_text')).toHaveLength(3);
  });

  it('a log that could not be cleared, or an identifier that could not be stored, is an error', async () => {
    const { report } = card({ report_clear: ok(false), report_new_id: fail('settings.save_failed') });
    await report.clearUsageLog();
    expect(report.statusIsError).toBe(true);
    report.status = '';
    await report.newReportId();
    expect(report.statusIsError).toBe(true);
    expect(report.status).not.toBe('');
  });
});
