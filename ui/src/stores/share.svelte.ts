// Copying for Discord: a file that fits the plan's limit goes to the
// clipboard at once; a bigger one is compressed to the limit by an ordinary
// task and its output is copied when that task is done.
import { api } from '../lib/api';
import type { TaskRequest, TaskState } from '../lib/types';

export const PRESETS_ERROR = 'task.compress.error.presets';

export type CopyOutcome =
  | { kind: 'copied' }
  | { kind: 'lossy'; height: number; bytes: number }
  | { kind: 'compressing'; task: number };

class ShareStore {
  pending = $state<number[]>([]);
  copied = $state<number | null>(null);
}

export const shareStore = new ShareStore();

/** The size limit of the user's Discord plan. */
export async function discordLimit(): Promise<number> {
  const presets = await api.compressPresets();
  const discord = presets.find((preset) => preset.discord);
  if (!discord || !discord.size_bytes) throw PRESETS_ERROR;
  return discord.size_bytes;
}

export async function copyForDiscord(path: string, size: number, force = false): Promise<CopyOutcome> {
  const limit = await discordLimit();
  if (size <= limit) {
    await api.shareCopy(path);
    return { kind: 'copied' };
  }
  if (!force) {
    const plan = await api.compressPlan(path, limit, null);
    if (plan.resized) return { kind: 'lossy', height: Math.min(plan.width, plan.height), bytes: limit };
  }
  const request: TaskRequest = { kind: 'compress', input: path, target_bytes: limit };
  const { output } = await api.taskPrepare(request, '');
  const task = await api.taskStart(request, output, false);
  shareStore.pending = [...shareStore.pending, task];
  return { kind: 'compressing', task };
}

/** Called for every task record: copies the output of a finished copy-for-Discord task once. */
export function noteShareTask(id: number, state: TaskState, output: string): void {
  if (state === 'active' || !shareStore.pending.includes(id)) return;
  shareStore.pending = shareStore.pending.filter((pending) => pending !== id);
  if (state !== 'done') return;
  api.shareCopy(output).then(
    () => {
      shareStore.copied = id;
    },
    (error) => console.warn('[brova] deferred copy:', error),
  );
}
