// Listen, then read the sentence aloud: an explicit recording, transcribed and
// compared word by word. The microphone is never listened to continuously.
import { CircleAlert, LoaderCircle, Mic, RotateCcw, Square, Volume2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { ShadowingRecorder, idleShadowing, pageShadowingMedia } from "./shadowingRecorder";
import type { ShadowingMedia, ShadowingTranscriber, ShadowingView } from "./shadowingRecorder";

export interface EnglishShadowingPracticeProps {
  target: string;
  desktopRuntime: boolean;
  onPlayReference: () => void;
  transcriber: ShadowingTranscriber;
  media?: ShadowingMedia;
}

export function EnglishShadowingPractice({ target, desktopRuntime, onPlayReference, transcriber, media }: EnglishShadowingPracticeProps) {
  const [view, setView] = useState<ShadowingView>(idleShadowing);
  const recorderRef = useRef<ShadowingRecorder | null>(null);
  // The clients are read when a recording starts, so a parent that passes new
  // objects at each render does not cut a recording short.
  const clients = useRef({ transcriber, media });
  clients.current = { transcriber, media };

  useEffect(() => {
    const transcribing: ShadowingTranscriber = {
      encodeRecordingAsWav: (recording) => clients.current.transcriber.encodeRecordingAsWav(recording),
      transcribeAudio: (wav, durationMs) => clients.current.transcriber.transcribeAudio(wav, durationMs),
    };
    const recorder = new ShadowingRecorder(target, clients.current.media ?? pageShadowingMedia(), transcribing, setView);
    recorderRef.current = recorder;
    setView(idleShadowing);
    return () => recorder.dispose();
  }, [target]);

  const start = () => {
    if (desktopRuntime) void recorderRef.current?.start();
  };
  const { status, attemptResult, errorText, playbackUrl } = view;

  return (
    <section className="english-shadowing" aria-label="英语跟读练习">
      <div className="english-shadowing-heading">
        <div>
          <strong>跟读练习</strong>
          <span>主动录音，不会持续监听</span>
        </div>
        <button type="button" onClick={onPlayReference}>
          <Volume2 size={14} />
          听标准发音
        </button>
      </div>
      <p className="english-shadowing-target">{target}</p>
      <div className="english-shadowing-actions">
        <button
          type="button"
          className="english-shadowing-record"
          disabled={!desktopRuntime || status === "transcribing"}
          onClick={() => (status === "recording" ? recorderRef.current?.stop() : start())}
        >
          {status === "recording" ? (
            <>
              <Square size={14} />
              结束跟读
            </>
          ) : status === "transcribing" ? (
            <>
              <LoaderCircle size={14} className="spin" />
              正在识别
            </>
          ) : (
            <>
              <Mic size={14} />
              {attemptResult !== null ? "再读一次" : "开始跟读"}
            </>
          )}
        </button>
        {playbackUrl !== "" && <audio controls preload="metadata" src={playbackUrl} aria-label="回放本次跟读" />}
      </div>
      {status === "recording" && <span className="english-shadowing-live">正在录音，最长 15 秒…</span>}
      {attemptResult !== null && (
        <div className="english-shadowing-feedback">
          <strong>{attemptResult.summary}</strong>
          <span>识别到：{attemptResult.recognizedText}</span>
          {attemptResult.wordsToPractice.length > 0 && <span>建议再练：{attemptResult.wordsToPractice.join("、")}</span>}
          <small>这是转写一致性提示，不是音素或口音评分。</small>
        </div>
      )}
      {errorText !== "" && (
        <div className="english-shadowing-error">
          <CircleAlert size={14} />
          {errorText}
          <button type="button" onClick={start}>
            <RotateCcw size={13} />
            重试
          </button>
        </div>
      )}
    </section>
  );
}
