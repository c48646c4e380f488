// Arrow keys in a group of choices (a radio group): Right or Down goes to the
// next choice, Left or Up to the previous one, wrapping at both ends.
const STEPS: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

/** The index the key moves to from `current` (-1: none chosen), or null for any other key. */
export function rovingTarget(key: string, current: number, count: number): number | null {
  const step = STEPS[key];
  if (step === undefined || count === 0) return null;
  return (((current + step) % count) + count) % count;
}
