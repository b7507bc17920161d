// Adding words: one at a time with its context, or a pasted list checked
// line by line before anything is stored.
import { ClipboardPaste, ListPlus, LoaderCircle, Plus } from "lucide-react";
import { parseVocabularyList } from "@quorvellin/domain";
import type { VocabularyDraft, VocabularyViewState } from "./vocabularyModel";
import type { StatePatch } from "./vocabularyServices";

export interface VocabularyAddPanelProps {
  state: VocabularyViewState;
  update: (patch: StatePatch) => void;
  onAddSingle: () => void;
  onAddList: () => void;
}

const singleFields: {
  field: keyof VocabularyDraft;
  label: string;
  placeholder: string;
  maxLength: number;
  rows?: number;
}[] = [
  { field: "term", label: "单词或短语", placeholder: "例如 resilient", maxLength: 120 },
  { field: "partOfSpeech", label: "词性（可选）", placeholder: "adj.", maxLength: 80 },
  { field: "phonetic", label: "音标（可选）", placeholder: "/rɪˈzɪliənt/", maxLength: 160 },
  { field: "meaning", label: "当前语境中的含义", placeholder: "先写这句话里真正使用的含义，不必抄整页词典。", maxLength: 2000, rows: 3 },
  { field: "sourceSentence", label: "遇到它的原句（推荐）", placeholder: "She remained resilient after the setback.", maxLength: 4000, rows: 3 },
  { field: "sourceTitle", label: "来源（可选）", placeholder: "例如：英语周报 Unit 3 阅读", maxLength: 240 },
];

function SavingLabel() {
  return (
    <>
      <LoaderCircle size={17} className="spin" />
      正在保存
    </>
  );
}

function SingleForm({ state, update, onAddSingle }: VocabularyAddPanelProps) {
  const field = (index: number) => {
    const spec = singleFields[index]!;
    const value = state.draft[spec.field];
    const change = (text: string) => update((current) => ({ draft: { ...current.draft, [spec.field]: text } }));
    return (
      <label key={spec.field}>
        <span>{spec.label}</span>
        {spec.rows !== undefined ? (
          <textarea rows={spec.rows} placeholder={spec.placeholder} maxLength={spec.maxLength} value={value} onChange={(event) => change(event.target.value)} />
        ) : (
          <input placeholder={spec.placeholder} maxLength={spec.maxLength} value={value} onChange={(event) => change(event.target.value)} />
        )}
      </label>
    );
  };
  return (
    <>
      <div className="vocabulary-form-grid">
        {field(0)}
        <div className="vocabulary-form-row">
          {field(1)}
          {field(2)}
        </div>
        {field(3)}
        {field(4)}
        {field(5)}
      </div>
      <button type="button" className="vocabulary-add-button" disabled={state.saving} onClick={onAddSingle}>
        {state.saving ? (
          <SavingLabel />
        ) : (
          <>
            <Plus size={17} />
            加入并开始记忆
          </>
        )}
      </button>
    </>
  );
}

function BatchForm({ state, update, onAddList }: VocabularyAddPanelProps) {
  const preview = parseVocabularyList(state.batchText);
  const found = preview.candidates.length;
  const issues = preview.issues.length;
  return (
    <>
      <div className="vocabulary-form-grid vocabulary-batch-form">
        <label>
          <span>每行一个：单词 | 含义 | 原句（可选）</span>
          <textarea
            rows={9}
            maxLength={80000}
            value={state.batchText}
            placeholder={"resilient | 有韧性的 | She remained resilient.\nsetback | 挫折 | The project suffered a setback."}
            onChange={(event) => update({ batchText: event.target.value })}
          />
        </label>
        <label>
          <span>共同来源（可选）</span>
          <input
            placeholder="例如：英语周报 Unit 3 阅读"
            maxLength={240}
            value={state.batchSource}
            onChange={(event) => update({ batchSource: event.target.value })}
          />
        </label>
        <div className={`vocabulary-batch-preview${issues > 0 ? " has-error" : ""}`}>
          <span>已识别 {found} 个词</span>
          <span>{issues > 0 ? `请先修正 ${issues} 行` : "格式检查通过"}</span>
        </div>
      </div>
      <button
        type="button"
        className="vocabulary-add-button"
        disabled={state.saving || issues > 0 || found === 0}
        onClick={onAddList}
      >
        {state.saving ? (
          <SavingLabel />
        ) : (
          <>
            <ListPlus size={17} />
            {issues > 0 ? `请先修正 ${issues} 行` : `批量加入${found > 0 ? ` ${found} 个词` : ""}`}
          </>
        )}
      </button>
    </>
  );
}

export function VocabularyAddPanel(props: VocabularyAddPanelProps) {
  const { state, update } = props;
  return (
    <section className="vocabulary-add-panel">
      <header>
        <span className="vocabulary-section-label">
          <Plus size={14} />
          加入生词
        </span>
        <h3>把语境一起留下</h3>
        <p>首版不使用来源不明的词表，优先记忆在课文、试卷和阅读中真正遇到的词。</p>
      </header>
      <div className="vocabulary-entry-tabs" aria-label="录入方式">
        <button type="button" className={state.entryMode === "single" ? "active" : undefined} onClick={() => update({ entryMode: "single" })}>
          <Plus size={14} />
          单个录入
        </button>
        <button type="button" className={state.entryMode === "batch" ? "active" : undefined} onClick={() => update({ entryMode: "batch" })}>
          <ClipboardPaste size={14} />
          批量粘贴
        </button>
      </div>
      {state.entryMode === "single" ? <SingleForm {...props} /> : <BatchForm {...props} />}
    </section>
  );
}
