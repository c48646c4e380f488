/** How much of a meter a level fills, in percent: linear in decibels from −60 dB to 0 dB. */
export function levelPercent(level: number): number {
  if (!(level > 0.001)) return 0;
  const percent = ((20 * Math.log10(level) + 60) / 60) * 100;
  return Math.min(100, Math.max(0, percent));
}

// The microphone meter of the record view and of voice takes: every tick it
// falls to 60 % of its last value unless the microphone reads louder. A
// failed reading counts as silence.
export class LevelMeter {
  constructor(
    private readonly read: () => Promise<number>,
    private readonly write: (level: number) => void,
    private readonly current: () => number,
  ) {}

  tick(): void {
    // The decay is taken from the level before the answer arrives.
    const decayed = this.current() * 0.6;
    this.read().then(
      (value) => this.write(Math.max(decayed, value)),
      () => this.write(Math.max(decayed, 0)),
    );
  }
}
