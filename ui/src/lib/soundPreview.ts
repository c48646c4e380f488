// The audio page's in-page preview: the mix played through Web Audio from a
// position, one gain curve and one buffer source per visible part, on the
// audio context's clock. A restart only rebuilds this cheap node graph; the
// sounds were fetched and decoded once, when they were added.
import {
  GAIN_STEP, OWN_LANE, originalCuts, originalGainCurve, partsOnLane, pieceGainCurve, startOffset,
  type MixFile, type MixLane, type MixPiece,
} from './mix';

export type AudioMode = 'keep' | 'mute' | 'replace' | 'extract';

/** Lead before the first sample, so every source starts on time. */
const LEAD_S = 0.05;

/** What one start of the preview plays. */
export interface PreviewMix {
  file: MixFile;
  previewable: boolean;
  mode: AudioMode;
  lanes: readonly MixLane[];
  pieces: readonly MixPiece[];
  originalBuffer: AudioBuffer | null;
  /** Percent, 0..400. */
  originalVolume: number;
  /** The lane of the take being recorded: left out of the preview. */
  recordLane: number | null;
  length: number;
}

/** Fetches a sound and decodes it; rejects on a failed fetch or decode. */
export async function decodeSound(context: BaseAudioContext, url: string): Promise<AudioBuffer> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`fetch ${response.status}`);
  return context.decodeAudioData(await response.arrayBuffer());
}

export class SoundPreview {
  private context: AudioContext | null = null;
  private sources: AudioScheduledSourceNode[] = [];
  private anchor: { at: number; from: number } | null = null;

  constructor(private readonly makeContext: () => AudioContext = () => new AudioContext()) {}

  /** The page's one audio context, made at its first use. */
  audioContext(): AudioContext {
    this.context ??= this.makeContext();
    return this.context;
  }

  get anchored(): boolean {
    return this.anchor !== null;
  }

  /** The preview's position: the page's own while nothing runs; still during the lead. */
  clock(position: number): number {
    if (!this.anchor || !this.context) return position;
    return this.anchor.from + Math.max(0, this.context.currentTime - this.anchor.at);
  }

  stop(): void {
    for (const source of this.sources) {
      try {
        source.stop();
      } catch {
        // Already stopped.
      }
    }
    this.sources = [];
  }

  /** Stops and forgets the anchor (the playing flag turned off). */
  halt(): void {
    this.stop();
    this.anchor = null;
  }

  start(position: number, mix: PreviewMix): void {
    this.stop();
    if (!mix.previewable) return;
    const context = this.audioContext();
    void context.resume().catch(() => {});
    const at = context.currentTime + LEAD_S;
    this.anchor = { at, from: position };
    const { file } = mix;

    const own = mix.originalBuffer;
    if (own && mix.mode !== 'replace' && mix.recordLane !== OWN_LANE && position < own.duration) {
      const rest = own.duration - position;
      const volume = mix.mode === 'mute' ? 0 : mix.originalVolume / 100;
      const cuts = originalCuts(file, mix.pieces, mix.length);
      this.play(context, own, originalGainCurve(position, rest, cuts, volume), at, Math.max(GAIN_STEP, rest), at, position);
    }

    if (mix.mode !== 'keep' && mix.mode !== 'mute') return;
    const lanes = [{ id: OWN_LANE, volume: mix.originalVolume }, ...mix.lanes];
    for (const lane of lanes) {
      if (lane.id === mix.recordLane) continue;
      const volume = lane.volume / 100;
      for (const part of partsOnLane(file, mix.pieces, lane.id, mix.length)) {
        const buffer = part.piece.buffer;
        const end = file.solo ? part.start + part.avail : file.duration;
        const playable = Math.min(part.avail, end - part.start);
        if (!buffer || !(playable > 0) || position >= part.start + playable) continue;
        const { offset, delay } = startOffset(position, part.start);
        const curve = pieceGainCurve(position, part.start, volume, end, GAIN_STEP, part.avail);
        this.play(context, buffer, curve, at, Math.max(GAIN_STEP, end - position), at + delay,
          Math.min(part.from + offset, buffer.duration), Math.max(0, playable - offset));
      }
    }
  }

  private play(
    context: AudioContext, buffer: AudioBuffer, curve: Float32Array, curveAt: number, curveLength: number,
    startAt: number, offset: number, length?: number,
  ): void {
    const gain = context.createGain();
    gain.gain.setValueCurveAtTime(curve, curveAt, curveLength);
    gain.connect(context.destination);
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(gain);
    if (length === undefined) source.start(startAt, offset);
    else source.start(startAt, offset, length);
    this.sources.push(source);
  }

  /** Stops every source and closes the context (the page went away). */
  close(): void {
    this.halt();
    void this.context?.close().catch(() => {});
    this.context = null;
  }
}
