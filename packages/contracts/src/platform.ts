// The platform the desktop shell reports through `platform_status`.
import * as z from "zod";
import { enumeration } from "./valueKinds";

export const platformSchema = enumeration(["windows", "macos", "linux"]);
export type Platform = z.output<typeof platformSchema>;

export const platformStatusSchema = z.object({
  arch: z.string(),
  platform: platformSchema,
  validationBuild: z.boolean(),
});
export type PlatformStatus = z.output<typeof platformStatusSchema>;
