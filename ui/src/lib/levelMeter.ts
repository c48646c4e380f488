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
