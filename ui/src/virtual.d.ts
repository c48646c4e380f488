declare module 'virtual:brova-icons' {
  const drawings: Record<string, string>;
  export default drawings;
}
