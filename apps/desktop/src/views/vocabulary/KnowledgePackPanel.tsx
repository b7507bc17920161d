// The official English pack, downloaded on demand, searched offline, its
// entries added to the word list. The pack is data only: the back end
// verifies and stores it.
import { CircleAlert, Download, LoaderCircle, Plus, Search, Square, Trash2, Volume2 } from "lucide-react";
import type { KnowledgePackSearchHit } from "../../infrastructure/nativeCommandTypes";
import type { VocabularyViewState } from "./vocabularyModel";
import type { StatePatch } from "./vocabularyServices";

export interface KnowledgePackPanelProps {
  state: VocabularyViewState;
  desktopRuntime: boolean;
  update: (patch: StatePatch) => void;
  onInstall: () => void;
  onRemove: () => void;
  onSearch: () => void;
  onAddEntry: (hit: KnowledgePackSearchHit) => void;
  onTogglePronunciation: (text: string) => void;
}

function PackControls(props: KnowledgePackPanelProps) {
  const { state, update } = props;
  const { packStatus, catalogPack } = state;
  if (!props.desktopRuntime) return <p className="vocabulary-pack-hint">安装桌面版后可下载和离线检索知识包。</p>;
  if (packStatus === null) {
    return (
      <div className="vocabulary-pack-loading">
        <LoaderCircle size={16} className="spin" />
        正在读取知识包目录
      </div>
    );
  }
  if (packStatus.state !== "ready") {
    return (
      <div className="vocabulary-pack-install-row">
        <div>
          <strong>{packStatus.state === "broken" ? "本地文件需要重新安装" : "尚未下载"}</strong>
          <span>下载后可离线检索；卸载也不会影响个人生词与复习记录。</span>
        </div>
        <button type="button" disabled={state.packBusy || catalogPack === null} onClick={props.onInstall}>
          {state.packBusy ? (
            <>
              <LoaderCircle size={15} className="spin" />
              正在校验
            </>
          ) : (
            <>
              <Download size={15} />
              {catalogPack !== null ? "下载并启用" : "联网后可下载"}
            </>
          )}
        </button>
      </div>
    );
  }
  return (
    <>
      <div className="vocabulary-pack-search-row">
        <div>
          <Search size={16} />
          <input
            value={state.packQuery}
            placeholder="输入英文单词、中文含义或词族"
            maxLength={120}
            aria-label="检索英语知识包"
            onChange={(event) => update({ packQuery: event.target.value })}
            onKeyDown={(event) => {
              if (event.key === "Enter") props.onSearch();
            }}
          />
        </div>
        <button type="button" disabled={state.packQuery.trim() === "" || state.packSearching} onClick={props.onSearch}>
          {state.packSearching ? <LoaderCircle size={15} className="spin" /> : <Search size={15} />}
          检索
        </button>
        <button
          type="button"
          className="vocabulary-pack-uninstall"
          title="移除知识包"
          aria-label="移除知识包"
          disabled={state.packBusy}
          onClick={props.onRemove}
        >
          <Trash2 size={15} />
        </button>
      </div>
      {state.packResults.length > 0 && (
        <div className="vocabulary-pack-results">
          {state.packResults.map((hit) => {
            const { entry } = hit;
            return (
              <article key={`${hit.packId}\u0000${entry.term}`}>
                <div>
                  <strong>{entry.term}</strong>
                  <span>
                    {entry.phonetic ?? ""} · {entry.partOfSpeech ?? ""}
                  </span>
                  <p>{entry.meaning}</p>
                  {entry.examples.length > 0 && <small>{entry.examples[0]}</small>}
                </div>
                <div className="vocabulary-pack-result-actions">
                  <button type="button" className="vocabulary-pack-speak" onClick={() => props.onTogglePronunciation(entry.term)}>
                    {state.speakingText === entry.term ? <Square size={14} /> : <Volume2 size={14} />}
                    朗读
                  </button>
                  <button type="button" disabled={state.addingPackTerm === entry.term} onClick={() => props.onAddEntry(hit)}>
                    {state.addingPackTerm === entry.term ? <LoaderCircle size={14} className="spin" /> : <Plus size={14} />}
                    加入生词本
                  </button>
                </div>
              </article>
            );
          })}
        </div>
      )}
    </>
  );
}

export function KnowledgePackPanel(props: KnowledgePackPanelProps) {
  const { catalogPack, packStatus, packError } = props.state;
  const showFacts = catalogPack !== null || packStatus?.state === "ready";
  const bytes = catalogPack?.contentBytes ?? packStatus?.installedBytes ?? 0;
  const entries = catalogPack?.entryCount ?? packStatus?.entryCount ?? 0;
  return (
    <section className="vocabulary-pack-panel">
      <div className="vocabulary-pack-heading">
        <div>
          <span className="vocabulary-section-label">
            <Download size={14} />
            英语知识包
          </span>
          <h3>{catalogPack?.displayName ?? packStatus?.displayName ?? "按需下载，不增大安装包"}</h3>
          <p>{catalogPack?.description ?? "词汇资料与软件分开存放，需要时再下载。"}</p>
        </div>
        {showFacts && (
          <div className="vocabulary-pack-meta">
            <span>{Math.ceil(bytes / 1024)} KB</span>
            <span>{entries} 个词条</span>
            <span>仅内容，无执行权限</span>
          </div>
        )}
      </div>
      {packError !== "" && (
        <div className="vocabulary-pack-error">
          <CircleAlert size={15} />
          {packError}
        </div>
      )}
      <PackControls {...props} />
    </section>
  );
}
