// The settings view's support-report card: fetching, copying, mailing,
// saving and showing the report, the usage log and the report identifier.
// One status line tells how the last finished routine went.
import { api } from './api';
import { reportIdOf } from './clipsView';
import { translate } from './i18n.svelte';
import type { SettingsStore } from '../stores/settings.svelte';

export const REPORT_FILE_NAME = 'informe-brova.txt';

export interface ReportPorts {
  /** Called at once, inside the click: the text follows when the report is made. */
  writeClipboard: (text: Promise<string>) => Promise<void>;
}

// The browser honours a clipboard write only while the click that asked for
// it still counts, which ends at the first wait for the native side: the
// write starts at once with the text still to come.
const browserClipboard: ReportPorts = {
  writeClipboard: (text) => {
    if (typeof ClipboardItem !== 'undefined' && typeof navigator.clipboard.write === 'function') {
      const blob = text.then((value) => new Blob([value], { type: 'text/plain' }));
      return navigator.clipboard.write([new ClipboardItem({ 'text/plain': blob })]);
    }
    return text.then((value) => navigator.clipboard.writeText(value));
  },
};

export class ReportCard {
  text = $state('');
  shown = $state(false);
  status = $state('');
  statusIsError = $state(false);

  readonly settings: SettingsStore;
  readonly ports: ReportPorts;

  constructor(settings: SettingsStore, ports: ReportPorts = browserClipboard) {
    this.settings = settings;
    this.ports = ports;
  }

  showStatus(key: string, isError = false): void {
    this.status = translate(key);
    this.statusIsError = isError;
  }

  /** Fetches a fresh report and takes its identifier; a failure goes to the caller. */
  async fetchReport(): Promise<string> {
    const text = await api.reportText();
    this.text = text;
    const id = reportIdOf(text);
    if (id) this.settings.setReportId(id);
    return text;
  }

  async #fetchAndCopy(): Promise<boolean> {
    const report = this.fetchReport();
    report.catch(() => {});  // answered below, whichever fails first
    try {
      await this.ports.writeClipboard(report);
      await report;
      return true;
    } catch {
      this.showStatus('ui.settings.report.copy_failed', true);
      return false;
    }
  }

  async copyReport(): Promise<void> {
    if (await this.#fetchAndCopy()) this.showStatus('ui.settings.report.copied');
  }

  async mailReport(): Promise<void> {
    if (!(await this.#fetchAndCopy())) return;
    try {
      await api.reportMail(translate('ui.settings.report.mail_subject'), translate('ui.settings.report.mail_body'));
      this.showStatus('ui.settings.report.mail_opened');
    } catch {
      this.showStatus('ui.settings.report.no_mail_app', true);
    }
  }

  async saveReport(): Promise<void> {
    try {
      const path = await api.pickSave(REPORT_FILE_NAME, translate('ui.settings.report.save'));
      if (path === null) return;
      await api.reportSave(path);
      this.showStatus('ui.settings.report.saved');
    } catch {
      this.showStatus('queue.error.cannot_write', true);
    }
  }

  async #refetchShown(): Promise<void> {
    if (!this.shown) return;
    await this.fetchReport().catch(() => this.showStatus('ui.settings.report.copy_failed', true));
  }

  async toggleReport(): Promise<void> {
    this.shown = !this.shown;
    await this.#refetchShown();
  }

  async clearUsageLog(): Promise<void> {
    let cleared: boolean;
    try {
      cleared = await api.reportClear();
    } catch {
      cleared = false;
    }
    if (!cleared) {
      this.showStatus('queue.error.cannot_write', true);
      return;
    }
    this.showStatus('ui.settings.report.cleared');
    await this.#refetchShown();
  }

  async newReportId(): Promise<void> {
    let id: string;
    try {
      id = await api.reportNewId();
    } catch {
      // The new identifier could not be stored.
      this.showStatus('queue.error.cannot_write', true);
      return;
    }
    this.settings.setReportId(id);
    await this.#refetchShown();
  }
}
