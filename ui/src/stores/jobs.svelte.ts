// The page's copy of every task of this run and of every queue job, kept
// current by "task://update" and "queue://update", and the file-manager
// actions that failed before they became a task ("brova://action-failed").
import { api, errorKey, EVENTS, listen } from '../lib/api';
import type { Release } from '../lib/bridge';
import type { JobState, JobUpdate, TaskRecord, TaskState } from '../lib/types';
import { noteShareTask } from './share.svelte';

// Records only move forward through their states. A record that arrives
// late (a list answer that left before an event) never takes a task or a job
// back to an earlier state; within one state the later record wins.
const TASK_RANK: Record<TaskState, number> = { active: 0, done: 1, failed: 1, cancelled: 1 };
const JOB_RANK: Record<JobState, number> = { pending: 0, running: 1, done: 2, failed: 2, cancelled: 2 };

export function supersedes<S extends string>(rank: Record<S, number>, next: S, held: S | undefined): boolean {
  return held === undefined || (rank[next] ?? 0) >= (rank[held] ?? 0);
}

/** A file-manager action that failed before its task was listed (a file it cannot read, a compression not needed). */
export interface ActionFailure {
  kind: TaskRecord['kind'];
  input: string;
  error: string;
}

export class JobsStore {
  tasks = $state<TaskRecord[]>([]);
  jobs = $state<Record<number, JobUpdate>>({});
  hidden = $state<number[]>([]);
  /** What the user did, where the task's kind alone would say less (a trim saved at a size is a compression). */
  names = $state<Record<number, { key: string; params?: Record<string, string> }>>({});
  /** Rows of the page's own, below the program's task ids: failures that never became a task. */
  private lastRowId = 0;

  visible = $derived(this.tasks.filter((task) => !this.hidden.includes(task.id)));
  active = $derived(this.tasks.filter((task) => task.state === 'active').length);

  upsertTask(record: TaskRecord): void {
    const at = this.tasks.findIndex((task) => task.id === record.id);
    if (at < 0) {
      this.tasks = [...this.tasks, record];
    } else if (supersedes(TASK_RANK, record.state, this.tasks[at].state)) {
      const next = [...this.tasks];
      next[at] = record;
      this.tasks = next;
    } else {
      return;
    }
    noteShareTask(record.id, record.state, record.output);
  }

  upsertJob(record: JobUpdate): void {
    if (!supersedes(JOB_RANK, record.state, this.jobs[record.id]?.state)) return;
    this.jobs = { ...this.jobs, [record.id]: record };
  }

  /** Lists the action's failure as a failed row of its kind, on its file. */
  noteActionFailure(failure: ActionFailure): void {
    this.lastRowId -= 1;
    this.upsertTask({
      id: this.lastRowId, kind: failure.kind, input: failure.input, output: failure.input, state: 'failed', job: null,
      recodes_video: false, retrying: false, error: errorKey(failure.error), warning: null, output_bytes: null,
      target_bytes: null, via: null, encoder: null, stalled: false, progress: null, eta_s: null,
    });
  }

  /** Whether the row is a task of the program, which it can start again. */
  retriable(id: number): boolean {
    return id > 0;
  }

  nameTask(id: number, key: string, params?: Record<string, string>): void {
    this.names = { ...this.names, [id]: { key, params } };
  }

  /** The task's name in the list: the name its page gave it, else its kind's. */
  nameOf(task: Pick<TaskRecord, 'id' | 'kind'>): { key: string; params?: Record<string, string> } {
    return this.names[task.id] ?? { key: `ui.jobs.kind.${task.kind}` };
  }

  /** Takes one finished task out of the list (it stays in the store). */
  remove(id: number): void {
    if (!this.hidden.includes(id)) this.hidden = [...this.hidden, id];
  }

  clearFinished(): void {
    this.hidden = this.tasks.filter((task) => task.state !== 'active').map((task) => task.id);
  }

  /** Listens first, then reads the lists; answers the release of both listeners. */
  async startJobsSync(): Promise<Release> {
    const releases = await Promise.all([
      listen<TaskRecord>(EVENTS.taskUpdate, (record) => this.upsertTask(record)),
      listen<JobUpdate>(EVENTS.queueUpdate, (record) => this.upsertJob(record)),
      listen<ActionFailure>(EVENTS.actionFailed, (failure) => this.noteActionFailure(failure)),
    ]);
    try {
      for (const job of await api.queueList()) this.upsertJob(job);
      for (const task of await api.tasksList()) this.upsertTask(task);
    } catch (error) {
      console.warn('[brova] jobs list:', error);
    }
    return () => releases.forEach((release) => release());
  }
}

export const jobsStore = new JobsStore();
