// An expert's portrait: our drawn figure in layers, the portrait image over it
// when there is one and it loads, and the expert's icon as a badge.
import "./ExpertAvatar.css";
import { useState } from "react";
import type { CSSProperties, ReactNode } from "react";
import type { ExpertProfile } from "@quorvellin/skills";
import { defaultFigure, expertAvatarUrl, expertFigures } from "./expertAvatarAssets";

export interface ExpertAvatarProps {
  expert: Pick<ExpertProfile, "id">;
  icon: ReactNode;
  size?: "card" | "hero" | "companion";
}

export function ExpertAvatar({ expert, icon, size = "card" }: ExpertAvatarProps) {
  const url = expertAvatarUrl(expert.id);
  // The failed address, so that another expert's portrait is tried again.
  const [failedUrl, setFailedUrl] = useState<string | undefined>(undefined);
  const figure = expertFigures[expert.id] ?? defaultFigure;
  const style = {
    "--avatar-skin": figure.skin,
    "--avatar-hair": figure.hair,
    "--avatar-shirt": figure.shirt,
    "--avatar-hair-tilt": `${figure.tiltTarget === "hair" ? figure.tilt : 0}deg`,
    "--avatar-face-tilt": `${figure.tiltTarget === "face" ? figure.tilt : 0}deg`,
  } as CSSProperties;
  const classes = [
    "expert-avatar",
    `expert-avatar-${size}`,
    `expert-avatar-${expert.id}`,
    figure.longHair ? "expert-avatar-long-hair" : "",
    `expert-avatar-with-${figure.accessory}`,
  ].filter((name) => name !== "");
  return (
    <span className={classes.join(" ")} style={style} aria-hidden="true">
      <span className="expert-avatar-glow" />
      <span className="expert-avatar-hair-back" />
      <span className="expert-avatar-body" />
      <span className="expert-avatar-neck" />
      <span className="expert-avatar-face">
        <span className="expert-avatar-features">
          <i />
          <i />
          <b />
        </span>
      </span>
      <span className="expert-avatar-hair-front" />
      <span className="expert-avatar-accessory" />
      {url !== undefined && failedUrl !== url ? (
        <img
          className="expert-avatar-image"
          src={url}
          alt=""
          loading={size === "card" ? "lazy" : "eager"}
          decoding="async"
          onError={() => setFailedUrl(url)}
        />
      ) : null}
      <span className="expert-avatar-badge">{icon}</span>
    </span>
  );
}
