// Component properties a test can change after mounting.
export function liveProps<T extends object>(initial: T): T {
  const props = $state(initial);
  return props;
}
