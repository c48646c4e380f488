// The page's copy of every task of this run and of every queue job, kept
// current by "task://update" and "queue://update".
import { api, EVENTS, listen } from '../lib/api';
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

export class JobsStore {
  tasks = $state<TaskRecord[]>([]);
  jobs = $state<Record<number, JobUpdate>>({});
  hidden = $state<number[]>([]);
  /** What the user did, where the task's kind alone would say less (a trim saved at a size is a compression). */
  names = $state<Record<number, { key: string; params?: Record<string, string> }>>({});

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
