// The icon of an expert by the icon key of its profile.
import {
  Apple,
  BrainCircuit,
  CalendarDays,
  ClipboardCheck,
  Compass,
  FolderOpen,
  Gauge,
  GraduationCap,
  HeartPulse,
  Languages,
  MapPinned,
  MessagesSquare,
  Smile,
} from "lucide-react";
import type { LucideIcon } from "lucide-react";

const icons: Readonly<Record<string, LucideIcon>> = {
  math: GraduationCap,
  english: Languages,
  mistakes: ClipboardCheck,
  exam: Gauge,
  plan: CalendarDays,
  method: BrainCircuit,
  materials: FolderOpen,
  focus: Compass,
  communication: MessagesSquare,
  career: MapPinned,
  nutrition: Apple,
  emotion: Smile,
};

export function expertIcon(iconKey: string) {
  const Icon = icons[iconKey] ?? HeartPulse;
  return <Icon size={21} />;
}
