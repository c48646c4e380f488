// The root view's state and routines: which top view shows, the open file
// and its stack of pages, the notice line, the drag state and the help
// popover. Root.svelte draws it; every view and page reaches these routines
// only through the callbacks the root hands it.
//
// Pages: "file" (the file page) and the task screens. The page stack is the
// open file's pages in the order opened (the last is in front, the one
// before it peeks from the left); mounted pages stay created while hidden,
// so a page keeps its state when it comes back.
import { tick } from 'svelte';
import { api, errorKey, scalePoint, type Point } from './api';
import { dropHandler, dropHint, holdDrop, takesDrops } from './drop';
import { fileRecord, type FileRecord } from './file';
import { translate } from './i18n.svelte';
import { fileName, taskScreens, type Screen } from './media';
import type { PageName } from './pageContext';
import type { PagePlace } from './pagePlace';
import { pauseMediaIn } from './playerCore.svelte';
import { forgetEditState } from '../stores/edit.svelte';
import { recentsStore } from '../stores/recents.svelte';
import { cancelThumbnailsExcept } from '../stores/thumbnails';
import type { UiScale } from './types';

export type TopView = 'home' | 'choose' | 'clips' | 'record' | 'settings' | null;
export type PagePosition = 'front' | 'peek' | 'hidden';

export interface PageNotice {
  title: string;
  key: string;
  kind: 'error' | 'info';
}

export interface DragState {
  paths: string[];
  over: Screen | null;
}

export interface DropOverlayText {
  label: string;
  hint: string;
  low: boolean;
}

/** How long one task page takes to replace another (the swap animation). */
export const SWAP_MS = 220;
/** After a file is released, the time the native side gets to close it. */
export const RELEASE_SETTLE_MS = 250;
const FORGET_ON_FAILURE = new Set(['error.missing', 'error.no_access']);

export class RootState {
  view = $state<TopView>('home');
  current = $state<FileRecord | null>(null);
  stack = $state<PageName[]>([]);
  mounted = $state<PageName[]>([]);
  choosePaths = $state<string[]>([]);
  joinStart = $state<string[]>([]);
  trimTarget = $state<number | null>(null);
  compressStartTarget = $state<number | null>(null);
  openingName = $state('');
  notice = $state<PageNotice | null>(null);
  drag = $state<DragState | null>(null);
  helpOpen = $state(false);
  viewScale = $state<UiScale>({ scale: 1, zoom: 1 });
  settingsLeaving = $state(false);
  swap = $state(false);
  openSeq = 0;

  /** The pages container and the main scroll area, set by the view. */
  pagesElement: HTMLElement | null = null;
  mainElement: HTMLElement | null = null;
  #swapTimer: ReturnType<typeof setTimeout> | null = null;

  front = $derived<PageName | null>(this.stack.at(-1) ?? null);
  onTaskPage = $derived(this.view === null && this.front !== null && this.front !== 'file');
  screens = $derived<Screen[]>(this.current ? taskScreens(this.current.tasks) : []);
  /** Where the user is, kept for a page loaded again after its web process died. */
  place = $derived<PagePlace>({ path: this.current?.path ?? null, page: this.front, view: this.view });

  pagePosition(name: PageName): PagePosition {
    if (this.view !== null) return 'hidden';
    const at = this.stack.lastIndexOf(name);
    if (at < 0) return 'hidden';
    if (at === this.stack.length - 1) return 'front';
    return at === this.stack.length - 2 ? 'peek' : 'hidden';
  }

  isFront(name: PageName): boolean {
    return this.pagePosition(name) === 'front';
  }

  clearNotice(): void {
    this.notice = null;
  }

  // Opening and routing.

  async openFile(path: string, task?: Screen | null): Promise<void> {
    const seq = ++this.openSeq;
    const name = fileName(path);
    this.openingName = name;
    this.clearNotice();
    try {
      const opened = await api.mediaOpen(path);
      if (seq !== this.openSeq) return;
      const record = fileRecord(path, opened);
      cancelThumbnailsExcept(path);
      if (!this.current || this.current.path !== path || this.stack.length === 0) {
        this.mounted = ['file'];
        this.stack = ['file'];
        // A target given for the last file's compress page is not this file's.
        this.compressStartTarget = null;
      }
      this.current = record;
      recentsStore.remember(record);
      this.view = null;
      if (task) {
        if (taskScreens(record.tasks).includes(task)) await this.pushPage(task);
        else this.notice = { title: name, key: 'ui.file.task_unavailable', kind: 'info' };
      }
    } catch (error) {
      const key = errorKey(error);
      if (FORGET_ON_FAILURE.has(key)) recentsStore.drop(path);
      if (seq === this.openSeq) {
        this.notice = { title: name, key, kind: 'error' };
        this.mainElement?.scrollTo({ top: 0, behavior: 'smooth' });
      }
    } finally {
      if (seq === this.openSeq) this.openingName = '';
    }
  }

  routePaths(paths: string[], task: Screen | null): void {
    const front = this.onTaskPage ? (this.front as Screen) : null;
    const handler = front ? dropHandler(front) : null;
    if (handler) {
      handler(paths);
      return;
    }
    if (front && takesDrops(front)) {
      // The page's module is still loading: its handler takes the files once it is there.
      const path = this.current?.path;
      holdDrop(front, paths, () => this.onTaskPage && this.front === front && this.current?.path === path);
      return;
    }
    if (paths.length > 1) {
      this.choosePaths = paths;
      this.clearNotice();
      this.view = 'choose';
    } else if (paths.length === 1) {
      this.joinStart = [];
      void this.openFile(paths[0], task ?? front);
    }
  }

  async pickAndRoute(): Promise<void> {
    try {
      const paths = await api.pickFiles('media', true, translate('ui.home.pick_title'), translate('ui.filter.media'));
      this.routePaths(paths ?? [], null);
    } catch (error) {
      this.notice = { title: '', key: errorKey(error), kind: 'error' };
    }
  }

  async pickForTool(screen: Screen): Promise<void> {
    const join = screen === 'join';
    try {
      const title = translate(join ? 'task.join.pick_title' : 'ui.home.pick_title');
      const paths = (await api.pickFiles('media', join, title, translate('ui.filter.media'))) ?? [];
      if (paths.length === 0) return;
      if (join && paths.length >= 2) {
        await this.joinFiles(paths);
        return;
      }
      this.joinStart = [];
      await this.openFile(paths[0], screen);
    } catch (error) {
      this.notice = { title: '', key: errorKey(error), kind: 'error' };
    }
  }

  async showTask(screen: Screen): Promise<void> {
    this.joinStart = [];
    this.trimTarget = null;
    this.clearNotice();
    if (this.onTaskPage) {
      this.swap = true;
      if (this.#swapTimer) clearTimeout(this.#swapTimer);
      this.#swapTimer = setTimeout(() => {
        this.swap = false;
        this.#swapTimer = null;
      }, SWAP_MS);
      if (!this.mounted.includes(screen)) this.mounted = [...this.mounted, screen];
      this.stack = ['file', screen];
      return;
    }
    await this.pushPage(screen);
  }

  async pushPage(name: PageName): Promise<void> {
    if (!this.mounted.includes(name)) {
      this.mounted = [...this.mounted, name];
      await tick();
      // Lay the new page out at its hidden place first, so it slides in.
      void this.pagesElement?.offsetWidth;
    }
    const at = this.stack.indexOf(name);
    this.stack = at >= 0 ? this.stack.slice(0, at + 1) : [...this.stack, name];
  }

  async openTrimWithTarget(bytes: number): Promise<void> {
    this.clearNotice();
    this.trimTarget = bytes;
    this.mounted = this.mounted.filter((page) => page !== 'trim');
    await tick();
    await this.pushPage('trim');
  }

  async openCompressWithTarget(bytes: number, path?: string | null): Promise<void> {
    this.clearNotice();
    if (path && path !== this.current?.path) {
      await this.openFile(path);
      if (this.current?.path !== path) return;
    }
    this.compressStartTarget = bytes;
    this.mounted = this.mounted.filter((page) => page !== 'compress');
    // Asked from a top view for the file already open: the page comes to the front all the same.
    this.view = null;
    await tick();
    await this.pushPage('compress');
  }

  async openTrimFit(path: string, bytes: number): Promise<void> {
    await this.openFile(path);
    if (this.current?.path === path) await this.openTrimWithTarget(bytes);
  }

  joinFiles(paths: string[]): Promise<void> {
    this.joinStart = paths;
    return this.openFile(paths[0], 'join');
  }

  editOutput(path: string): Promise<void> {
    this.joinStart = [];
    return this.openFile(path, 'trim');
  }

  openRecording(path: string): Promise<void> {
    this.joinStart = [];
    return this.openFile(path, 'audio');
  }

  /** Unloads every player of the open file when it is among `paths`, so that it can be moved. */
  async releaseOpenFile(paths: string[]): Promise<void> {
    const open = this.current?.path;
    if (!open || !paths.includes(open)) return;
    this.pagesElement?.querySelectorAll<HTMLMediaElement>('video, audio').forEach((media) => {
      media.pause();
      media.removeAttribute('src');
      media.load();
    });
    this.current = null;
    this.stack = [];
    this.mounted = [];
    await tick();
    await api.playbackRelease(open).catch(() => {});
    await new Promise((done) => setTimeout(done, RELEASE_SETTLE_MS));
  }

  /** Files that are gone (a clip moved to the trash): their edits and their place among the recent files. */
  forgetFiles(paths: string[]): void {
    for (const path of paths) {
      forgetEditState(path);
      recentsStore.drop(path);
    }
  }

  async checkOpenRequest(): Promise<void> {
    try {
      const path = await api.takeOpenRequest();
      if (path) await this.openFile(path, 'trim');
    } catch (error) {
      console.warn('[brova] open request:', error);
    }
  }

  // Navigation.

  goBack(): void {
    this.clearNotice();
    if (this.view === 'home') return;
    if (this.view === null) {
      this.goHome();
      return;
    }
    this.settingsLeaving = false;
    this.view = this.current ? null : 'home';
  }

  goHome(): void {
    this.clearNotice();
    this.helpOpen = false;
    this.view = 'home';
    if (this.current) this.stack = ['file'];
  }

  resumeFile(): void {
    this.clearNotice();
    this.view = null;
  }

  closeFile(): void {
    if (!this.current) return;
    forgetEditState(this.current.path);
    this.clearNotice();
    this.current = null;
    this.stack = [];
    this.mounted = [];
    this.view = 'home';
  }

  showView(view: 'clips' | 'record' | 'settings'): void {
    this.clearNotice();
    this.helpOpen = false;
    this.settingsLeaving = false;
    this.view = view;
  }

  toggleSettings(): void {
    if (this.view === 'settings') this.settingsLeaving = true;
    else this.showView('settings');
  }

  /** The settings view finished its leave animation. */
  settingsLeft(): void {
    this.settingsLeaving = false;
    this.goBack();
  }

  // Keys: the root listens in the bubbling phase; pages that take Escape
  // for themselves listen in the capture phase and prevent its default.
  handleKey(event: KeyboardEvent): void {
    if (event.key === 'Escape') {
      if (this.helpOpen) this.helpOpen = false;
      else if (!event.defaultPrevented) this.goBack();
    } else if (event.altKey && event.key === 'ArrowLeft') {
      this.goBack();
    }
  }

  // Drag and drop; positions are physical window pixels.

  dropTaskAt(position: Point): Screen | null {
    const point = scalePoint(position, this.viewScale.scale, this.viewScale.zoom);
    const element = document.elementFromPoint(point.x, point.y);
    const tile = element?.closest<HTMLElement>('[data-drop-task]');
    return (tile?.dataset.dropTask as Screen | undefined) ?? null;
  }

  dragEnter(paths: string[], position: Point): void {
    // The answer comes after this event: it serves the next positions.
    api.uiScale().then(
      (scale) => {
        if (scale) this.viewScale = scale;
      },
      () => {},
    );
    this.drag = { paths, over: this.dropTaskAt(position) };
  }

  dragOver(position: Point): void {
    if (this.drag) this.drag = { ...this.drag, over: this.dropTaskAt(position) };
  }

  dragDrop(paths: string[], position: Point): void {
    const screen = this.dropTaskAt(position);
    this.drag = null;
    this.routePaths(paths, screen);
  }

  dragLeave(): void {
    this.drag = null;
  }

  dropOverlay(): DropOverlayText | null {
    const drag = this.drag;
    if (!drag) return null;
    const front = this.onTaskPage ? (this.front as Screen) : null;
    const name = fileName(drag.paths[0] ?? '');
    const fileFront = this.view === null && this.front === 'file';
    const low = fileFront && drag.paths.length === 1;
    const hint = front ? dropHint(front) : '';
    if (hint) return { label: translate(hint), hint: '', low };
    if (drag.paths.length > 1) {
      return { label: translate('ui.drop.many', { n: drag.paths.length }), hint: translate('ui.drop.many_hint'), low };
    }
    const screen = drag.over ?? front;
    if (screen) return { label: translate(`ui.drop.task.${screen}`, { name }), hint: '', low };
    return { label: translate('ui.drop.open', { name }), hint: fileFront ? translate('ui.drop.or_task') : '', low };
  }

  /** Pauses media everywhere in the pages (view or front page changed). */
  pauseAll(): void {
    pauseMediaIn(this.pagesElement);
  }

  /** Pauses media in every page section that is not in front. */
  pauseHidden(): void {
    this.pagesElement?.querySelectorAll<HTMLElement>('section[data-page]').forEach((section) => {
      if (!this.isFront(section.dataset.page as PageName)) pauseMediaIn(section);
    });
  }
}
