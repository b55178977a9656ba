// Kept apart from the interpreter, so the page can read it without loading the interpreter.
export const SCRIPT_TIME_LIMIT_MS = 3000;
