// The one page-wide slot through which a task page takes dropped files.
// The last page to set it wins; the root view reads it on a drop.
export type DropHandler = (paths: string[]) => void;

let handler: DropHandler | null = null;
let hint = '';

export function setDropHandler(next: DropHandler | null | undefined, hintKey = ''): void {
  handler = next ?? null;
  hint = handler ? hintKey : '';
}

export function dropHandler(): DropHandler | null {
  return handler;
}

export function dropHint(): string {
  return hint;
}
