// A select over a fixed list of choices, each a value and its label.
export interface ChoiceSelectProps<T extends string> {
  value: T;
  choices: readonly { value: T; label: string }[];
  onChange(value: T): void;
}

export function ChoiceSelect<T extends string>({ value, choices, onChange }: ChoiceSelectProps<T>) {
  return (
    <select value={value} onChange={(event) => onChange(event.target.value as T)}>
      {choices.map((choice) => (
        <option key={choice.value} value={choice.value}>
          {choice.label}
        </option>
      ))}
    </select>
  );
}
