// Values kept in the window's session storage. They outlive the page when its
// web process dies and the window loads it again, and go with the window: a
// new start of the program begins without them.

/** The value stored under `key` when `valid` accepts it, else null. */
export function readKept<T>(key: string, valid: (value: unknown) => value is T): T | null {
  try {
    const text = window.sessionStorage.getItem(key);
    if (text === null) return null;
    const value: unknown = JSON.parse(text);
    return valid(value) ? value : null;
  } catch {
    return null;
  }
}

export function keep(key: string, value: unknown): void {
  try {
    window.sessionStorage.setItem(key, JSON.stringify(value));
  } catch {
    // Without session storage the page only loses this after a reload.
  }
}
