export function frameSalt(): string;
