// Switches and selects that show a stored value rather than the last click.
import type { Attachment } from 'svelte/attachments';

export type StoredControl = HTMLInputElement | HTMLSelectElement;

/**
 * Sets the control to what `read` answers, and again whenever what it reads
 * changes: a store that hands out its record anew after a refused change
 * puts the control back. A select shows no entry for a value none of its
 * options has, also after its options change.
 */
export function showStored(read: () => string | number | boolean): Attachment<StoredControl> {
  return (control) => {
    const value = read();
    const apply = () => {
      if (control instanceof HTMLSelectElement) control.value = String(value);
      else control.checked = value === true;
    };
    apply();
    if (!(control instanceof HTMLSelectElement)) return;
    // An option added to a select with no entry chosen would otherwise become the chosen one.
    const observer = new MutationObserver(apply);
    observer.observe(control, { childList: true });
    return () => observer.disconnect();
  };
}
