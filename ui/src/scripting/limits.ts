// Apart from the interpreter, so the page can name the limit without loading it.
export const SCRIPT_TIME_LIMIT_MS = 3000;
