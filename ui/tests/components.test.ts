import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount, type Component } from 'svelte';
import Icon from '../src/components/Icon.svelte';
import Segmented from '../src/components/Segmented.svelte';
import Notice from '../src/components/Notice.svelte';
import SideMenu from '../src/components/SideMenu.svelte';
import HelpPopover from '../src/components/HelpPopover.svelte';
import LevelBar from '../src/components/LevelBar.svelte';
import JobsPanel from '../src/components/JobsPanel.svelte';
import { jobsStore } from '../src/stores/jobs.svelte';
import { ICONS } from '../src/lib/icons';
import { applyLanguage, loadLanguage, lookupKey, translate } from '../src/lib/i18n.svelte';
import { menu, MENU_STORAGE_KEY, toggleMenu } from '../src/lib/menu.svelte';
import { applyWindowWidth, followWindowWidth, windowLayout } from '../src/lib/windowWidth.svelte';
import { dropHandler, dropHint, setDropHandler } from '../src/lib/drop';

const TABLES = { es: await loadLanguage('es'), en: await loadLanguage('en') };

const mounted: ReturnType<typeof mount>[] = [];
function render(component: unknown, props: Record<string, unknown>): HTMLElement {
  const target = document.createElement('div');
  document.body.append(target);
  mounted.push(mount(component as Component<Record<string, unknown>>, { target, props }));
  flushSync();
  return target;
}

afterEach(() => {
  while (mounted.length) unmount(mounted.pop()!);
  menu.collapsed = false;
  menu.opened = false;
  windowLayout.width = 0;
  applyLanguage('en');
  vi.restoreAllMocks();
});

const en = (key: string) => lookupKey(TABLES.en, key)!;

describe('Icon', () => {
  it('holds the 46 icons of the set, each a drawing', () => {
    expect(Object.keys(ICONS)).toHaveLength(46);
    for (const [name, drawing] of Object.entries(ICONS)) {
      expect(drawing, name).toMatch(/^<(path|line|circle|rect|polyline|polygon|ellipse)\b/);
      expect(drawing, name).not.toMatch(/<script|on\w+=|style=/i);
    }
  });

  it('draws an svg of the asked size with the shared attributes', () => {
    const svg = render(Icon, { name: 'scissors', size: 26 }).querySelector('svg')!;
    expect(svg.getAttribute('width')).toBe('26');
    expect(svg.getAttribute('height')).toBe('26');
    for (const [name, value] of Object.entries({
      viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor', 'stroke-width': '2',
      'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true',
    })) expect(svg.getAttribute(name), name).toBe(value);
    expect(svg.children.length).toBeGreaterThan(0);
    expect(svg.firstElementChild!.namespaceURI).toBe('http://www.w3.org/2000/svg');
  });

  it('an unknown name draws an empty icon of the asked size', () => {
    const svg = render(Icon, { name: 'no-such-icon', size: 26 }).querySelector('svg')!;
    expect(svg.children).toHaveLength(0);
    expect(svg.getAttribute('width')).toBe('26');
    expect(render(Icon, { name: '__proto__' }).querySelector('svg')!.children).toHaveLength(0);
  });
});

describe('Segmented', () => {
  const options = [
    { value: 'a', label: 'Uno', icon: 'check' },
    { value: 'b', label: 'Dos' },
    { value: 'c', label: 'Tres' },
  ];

  function segmented(value: string, extra: Record<string, unknown> = {}) {
    const onchange = vi.fn();
    const root = render(Segmented, { label: 'Grupo', value, options, onchange, ...extra });
    const group = root.querySelector('[role="radiogroup"]') as HTMLElement;
    const buttons = [...root.querySelectorAll('button')];
    const key = (k: string) => {
      const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
      buttons[0].dispatchEvent(event);
      return event;
    };
    return { onchange, group, buttons, key };
  }

  it('is a radio group that Tab enters at the choice', () => {
    const { group, buttons } = segmented('b');
    expect(group.getAttribute('aria-label')).toBe('Grupo');
    expect(buttons.map((b) => b.getAttribute('role'))).toEqual(['radio', 'radio', 'radio']);
    expect(buttons.map((b) => b.getAttribute('aria-checked'))).toEqual(['false', 'true', 'false']);
    expect(buttons.map((b) => b.tabIndex)).toEqual([-1, 0, -1]);
    expect(buttons[0].querySelector('svg')).not.toBeNull();
    expect(buttons[1].querySelector('svg')).toBeNull();
  });

  it.each([
    ['c', 'ArrowRight', 'a', 0],
    ['c', 'ArrowDown', 'a', 0],
    ['a', 'ArrowLeft', 'c', 2],
    ['a', 'ArrowUp', 'c', 2],
    ['b', 'ArrowRight', 'c', 2],
    ['none', 'ArrowRight', 'a', 0],
    ['none', 'ArrowLeft', 'b', 1],
  ])('from %s, %s picks %s and focuses it', (value, k, picked, index) => {
    const { onchange, buttons, key } = segmented(value);
    expect(key(k).defaultPrevented).toBe(true);
    expect(onchange).toHaveBeenCalledExactlyOnceWith(picked);
    expect(document.activeElement).toBe(buttons[index]);
  });

  it('leaves other keys alone and does nothing while disabled', () => {
    const plain = segmented('a');
    expect(plain.key('Enter').defaultPrevented).toBe(false);
    expect(plain.onchange).not.toHaveBeenCalled();
    const off = segmented('a', { disabled: true });
    expect(off.key('ArrowRight').defaultPrevented).toBe(false);
    expect(off.onchange).not.toHaveBeenCalled();
    expect(off.buttons.every((b) => b.disabled)).toBe(true);
  });

  it('a click on another option chooses it; on the chosen one does nothing', () => {
    const { onchange, buttons } = segmented('a');
    buttons[0].click();
    expect(onchange).not.toHaveBeenCalled();
    buttons[2].click();
    expect(onchange).toHaveBeenCalledExactlyOnceWith('c');
  });
});

describe('Notice', () => {
  it.each([
    ['error', 'alert', 'triangle-alert'],
    ['busy', 'status', 'loader-circle'],
    ['info', 'status', 'info'],
  ])('a %s notice has role %s', (kind, role) => {
    const root = render(Notice, { kind, text: 'Texto' });
    const line = root.querySelector('.notice')!;
    expect(line.getAttribute('role')).toBe(role);
    expect(line.classList.contains(kind)).toBe(true);
    expect(line.querySelector('svg')!.getAttribute('width')).toBe('18');
    expect(line.querySelector('.spin') !== null).toBe(kind === 'busy');
  });

  it('shows a crafted file name as text, never as markup', () => {
    const crafted = '<img src=x onerror="window.hacked=1">clip.mp4';
    const root = render(Notice, { title: '<b>t</b>', text: crafted });
    const p = root.querySelector('p')!;
    expect(p.querySelector('img')).toBeNull();
    expect(p.querySelector('strong')!.textContent).toBe('<b>t</b>');
    expect(p.textContent).toBe(`<b>t</b> ${crafted}`);
  });

  it('offers a labelled close button only with onClose', () => {
    expect(render(Notice, { text: 'x' }).querySelector('button')).toBeNull();
    const onClose = vi.fn();
    const button = render(Notice, { text: 'x', onClose }).querySelector('button')!;
    expect(button.getAttribute('aria-label')).toBe(en('ui.close'));
    button.click();
    expect(onClose).toHaveBeenCalledOnce();
  });
});

describe('HelpPopover', () => {
  it('lists the shortcuts and the clip hotkey as key caps', () => {
    const root = render(HelpPopover, { hotkey: 'Ctrl + Shift + F10' });
    const rows = [...root.querySelectorAll('li')];
    expect(rows).toHaveLength(9);
    expect([...rows[8].querySelectorAll('kbd')].map((k) => k.textContent)).toEqual(['Ctrl', 'Shift', 'F10']);
    expect(root.querySelector('h2')!.textContent).toBe(en('ui.header.help_title'));
    expect(render(HelpPopover, {}).querySelectorAll('li')).toHaveLength(8);
  });

  it('names the keys in the page language', () => {
    const caps = (root: HTMLElement) => [...root.querySelectorAll('kbd')].map((k) => k.textContent);
    expect(caps(render(HelpPopover, { hotkey: 'Ctrl+Shift+F9' }))).toEqual(
      ['Esc', 'Alt+←', 'Space', 'J', 'L', '←', '→', 'I', 'O', 'S', 'Delete', 'Ctrl+Z', 'Ctrl', 'Shift', 'F9'],
    );
    applyLanguage('es');
    const spanish = caps(render(HelpPopover, { hotkey: 'Ctrl+Shift+F9' }));
    expect(spanish).toContain('Espacio');
    expect(spanish).toContain('Supr');
    expect(spanish.slice(-3)).toEqual(['Ctrl', 'Mayús', 'F9']);
    expect(spanish).not.toContain('Shift');
    expect(spanish).not.toContain('Del');
  });
});

describe('JobsPanel', () => {
  it('keeps percent and time left in sight through a size retry, worded as work going on', () => {
    jobsStore.tasks = [
      {
        id: 1, kind: 'trim', input: '/v/juego.mp4', output: '/v/juego (recortado).mp4', state: 'active', job: 3,
        recodes_video: true, retrying: true, error: null, warning: null, output_bytes: null, target_bytes: null,
        via: null, encoder: null, stalled: false, progress: 0.62, eta_s: 14,
      },
    ];
    const note = () => root.querySelector('.row .note')!.textContent!.replace(/\s+/g, ' ').trim();
    const root = render(JobsPanel, { onEdit: () => {} });
    expect(note()).toBe(`${en('ui.jobs.retrying')} · 62% ${en('queue.eta').replace('{time}', '0:14')}`);
    expect(en('ui.jobs.retrying')).not.toMatch(/retry/i);
    applyLanguage('es');
    flushSync();
    expect(note()).toMatch(/62\s?%/);
    expect(note()).not.toMatch(/Reintent/);
    // An unsure time left is told as about so much.
    jobsStore.tasks = [{ ...jobsStore.tasks[0], eta_rough: true }];
    flushSync();
    expect(note()).toContain(translate('queue.eta_about', { time: '0:14' }));
    jobsStore.tasks = [];
  });

  it("lists a file-manager action refused before it became a task as a failed row in the user's words", () => {
    const failed = {
      id: 4, kind: 'extract', input: '/v/voz.mp4', output: '/v/voz.mp3', state: 'failed', job: null,
      recodes_video: false, retrying: false, error: 'queue.error.generic', warning: null, output_bytes: null,
      target_bytes: null, via: null, encoder: null, stalled: false, progress: null, eta_s: null,
    } as const;
    jobsStore.tasks = [failed];
    const root = render(JobsPanel, { onEdit: () => {} });
    jobsStore.noteActionFailure({ kind: 'compress', input: '/v/corto.mp4', error: 'task.compress.error.already_small' });
    flushSync();
    const refused = root.querySelector<HTMLElement>('.row.failed:not([data-task="4"])')!;
    const words = () => refused.textContent!.replace(/\s+/g, ' ');
    expect(words()).toContain(en('ui.jobs.kind.compress'));
    expect(words()).toContain('corto.mp4');
    expect(words()).toContain(en('task.compress.error.already_small'));
    applyLanguage('es');
    flushSync();
    expect(words()).toContain(lookupKey(TABLES.es, 'task.compress.error.already_small')!);
    // Never a task: nothing to start again, only to put away. The program's failed task keeps its retry.
    expect(refused.querySelector('.retry')).toBeNull();
    expect(root.querySelector('.row[data-task="4"] .retry')).not.toBeNull();
    expect(root.querySelector('.jobs .count.failed')!.textContent).toContain('2');
    refused.querySelector<HTMLButtonElement>('.remove')!.click();
    flushSync();
    expect(root.querySelectorAll('.row')).toHaveLength(1);
    jobsStore.tasks = [];
    jobsStore.hidden = [];
  });
});

describe('LevelBar', () => {
  it('fills in decibels: a tone 6 dB below full scale reaches near the top', () => {
    const width = (level: number) =>
      parseFloat((render(LevelBar, { level }).querySelector('.fill') as HTMLElement).style.width);
    expect(width(0.5)).toBeCloseTo(90, 0);
    expect(width(1)).toBe(100);
    expect(width(0.001)).toBe(0);
    expect(width(0.01)).toBeCloseTo(33.3, 0);
  });
});

describe('SideMenu', () => {
  const screens = ['trim', 'compress', 'convert', 'audio'];
  const tasks = ['trim', 'compress', 'convert', 'replace_audio', 'add_music'];

  function sideMenu(onPick = vi.fn()) {
    const root = render(SideMenu, { current: 'compress', screens, tasks, onPick });
    const fold = () => root.querySelector('.fold') as HTMLButtonElement;
    const items = () => [...root.querySelectorAll('.item')] as HTMLButtonElement[];
    return { root, fold, items, onPick };
  }

  it('lists the screens with names, marks the current one and picks on click', () => {
    const { root, items, onPick } = sideMenu();
    expect(root.querySelector('nav')!.getAttribute('aria-label')).toBe(en('ui.home.question'));
    expect(items().map((b) => b.textContent!.trim())).toEqual([
      en('ui.home.task.trim'), en('ui.home.task.compress'), en('ui.home.task.convert'), en('ui.home.task.audio'),
    ]);
    expect(items().map((b) => b.getAttribute('aria-current'))).toEqual([null, 'page', null, null]);
    items()[1].click();
    items()[3].click();
    expect(onPick.mock.calls).toEqual([['compress'], ['audio']]);
  });

  it('follows a change of language at once', () => {
    const { items } = sideMenu();
    applyLanguage('es');
    flushSync();
    expect(items()[0].textContent!.trim()).toBe(lookupKey(TABLES.es, 'ui.home.task.trim'));
    expect(document.documentElement.lang).toBe('es');
  });

  it('folds every menu at once and remembers it', () => {
    const first = sideMenu();
    const second = sideMenu();
    expect(first.fold().getAttribute('aria-expanded')).toBe('true');
    expect(first.fold().getAttribute('aria-label')).toBe(en('ui.menu.collapse'));
    first.fold().click();
    flushSync();
    expect(localStorage.getItem(MENU_STORAGE_KEY)).toBe('1');
    for (const m of [first, second]) {
      expect(m.fold().getAttribute('aria-expanded')).toBe('false');
      expect(m.fold().getAttribute('aria-label')).toBe(en('ui.menu.expand'));
      expect(m.root.querySelector('h2')).toBeNull();
      // Collapsed: the name moves into the title and label.
      expect(m.items()[0].textContent!.trim()).toBe('');
      expect(m.items()[0].getAttribute('aria-label')).toBe(en('ui.home.task.trim'));
      expect(m.items()[0].title).toBe(en('ui.home.task.trim'));
    }
    second.fold().click();
    flushSync();
    expect(localStorage.getItem(MENU_STORAGE_KEY)).toBe('0');
    expect(first.fold().getAttribute('aria-expanded')).toBe('true');
  });

  it('shows folded in a narrow window until unfolded there, leaving the stored choice alone', () => {
    applyWindowWidth(document.documentElement, 760);
    const m = sideMenu();
    expect(m.fold().getAttribute('aria-expanded')).toBe('false');
    m.fold().click();
    flushSync();
    expect(m.fold().getAttribute('aria-expanded')).toBe('true');
    expect(localStorage.getItem(MENU_STORAGE_KEY)).not.toBe('1');
    applyWindowWidth(document.documentElement, 1080);
    flushSync();
    expect(m.fold().getAttribute('aria-expanded')).toBe('true');
    expect(menu.collapsed).toBe(false);
  });

  it('keeps folding for the run when storage fails', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(() => toggleMenu()).not.toThrow();
    expect(menu.collapsed).toBe(true);
  });

  it.each([
    ['1', true],
    ['0', false],
    ['true', false],
    [null, false],
  ])('starts folded only when storage holds "1" (%s)', async (stored, collapsed) => {
    vi.resetModules();
    if (stored !== null) localStorage.setItem(MENU_STORAGE_KEY, stored);
    const fresh = await import('../src/lib/menu.svelte');
    expect(fresh.menu.collapsed).toBe(collapsed);
  });

  it('starts expanded when storage cannot be read', async () => {
    vi.resetModules();
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const fresh = await import('../src/lib/menu.svelte');
    expect(fresh.menu.collapsed).toBe(false);
  });
});

describe('drop registry', () => {
  it('keeps the last handler with its hint and clears both', () => {
    const join = vi.fn();
    const audio = vi.fn();
    setDropHandler(join, 'ui.drop.add_clips');
    setDropHandler(audio, 'ui.drop.use_track');
    expect(dropHandler()).toBe(audio);
    expect(dropHint()).toBe('ui.drop.use_track');
    setDropHandler(null, 'ui.drop.use_sound');
    expect(dropHandler()).toBeNull();
    expect(dropHint()).toBe('');
    setDropHandler(join);
    expect(dropHint()).toBe('');
    setDropHandler(undefined);
    expect(dropHandler()).toBeNull();
  });
});

describe('window width', () => {
  it('marks the narrow rules by the window width at the zoom, the newest zoom answer winning', async () => {
    const root = document.documentElement;
    const answers: ((zoom: number) => void)[] = [];
    const ask = () => new Promise<{ scale: number; zoom: number }>((resolve) => answers.push((zoom) => resolve({ scale: 1, zoom })));
    Object.defineProperty(window, 'innerWidth', { configurable: true, value: 894 });
    const stop = followWindowWidth(ask);
    expect(root.dataset.windowWidth).toBe('894');
    expect(root.classList.contains('window-760')).toBe(false);
    window.dispatchEvent(new Event('resize'));
    answers[1](0.85);
    answers[0](1);
    await Promise.resolve();
    await Promise.resolve();
    expect(root.dataset.windowWidth).toBe('760');
    expect([...root.classList].filter((c) => c.startsWith('window-')).sort()).toEqual(['window-760', 'window-820', 'window-860']);
    stop();
  });
});
