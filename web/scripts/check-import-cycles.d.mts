/** The circles among the project's imports and its imports that name no file, as lines of text. */
export function importProblems(project: string): { problems: string[]; circles: number; files: number };
