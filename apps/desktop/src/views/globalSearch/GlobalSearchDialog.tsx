// The global search dialog: one query over everything kept for the current
// student, and the results with where each lives. Closes only by its own
// button or by choosing a result.
import "./GlobalSearchDialog.css";
import { useEffect, useRef } from "react";
import type { FormEvent } from "react";
import { Folder, LoaderCircle, MessageSquareText, Search } from "lucide-react";
import { searchKindLabels } from "../../rules/tasks/globalSearch";
import type { SearchResult } from "../../rules/tasks/globalSearch";
import type { GlobalSearchStatus } from "../../store/controllerState";
import { ModalDialog } from "../../ui/ModalDialog";

export interface GlobalSearchDialogProps {
  studentName: string;
  query: string;
  status: GlobalSearchStatus;
  results: readonly SearchResult[];
  error: string;
  onQueryChange(query: string): void;
  onSearch(): void;
  onOpenResult(result: SearchResult): void;
  onClose(): void;
}

function ResultRow({ result, onOpen }: { result: SearchResult; onOpen(result: SearchResult): void }) {
  return (
    <button type="button" className="global-search-result" onClick={() => onOpen(result)}>
      <span className="search-result-icon">
        {result.kind === "file" ? <Folder size={16} /> : <MessageSquareText size={16} />}
      </span>
      <span className="search-result-copy">
        <span>
          <strong>{result.title}</strong>
          <small>{searchKindLabels[result.kind]}</small>
        </span>
        {result.snippet !== "" && <p>{result.snippet}</p>}
        <em>{result.matchReason === undefined ? result.location : `${result.matchReason} · ${result.location}`}</em>
      </span>
    </button>
  );
}

export function GlobalSearchDialog(props: GlobalSearchDialogProps) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const searching = props.status === "searching";
  const submit = (event: FormEvent) => {
    event.preventDefault();
    props.onSearch();
  };
  return (
    <ModalDialog
      className="global-search-dialog"
      titleId="global-search-title"
      eyebrow={`${props.studentName}的本地内容`}
      title="全局搜索"
      closeTitle="关闭搜索"
      closeLabel="关闭搜索"
      onClose={props.onClose}
    >
        <form className="global-search-form" onSubmit={submit}>
          <Search size={18} />
          <input
            ref={input}
            aria-label="搜索内容"
            placeholder="例如：最近英语阅读拖延的情况"
            value={props.query}
            onChange={(event) => props.onQueryChange(event.target.value)}
          />
          <button type="submit" className="primary-button" disabled={props.query.trim() === "" || searching}>
            {searching ? <LoaderCircle size={17} className="spin" /> : <Search size={17} />}
            搜索
          </button>
        </form>
        <p className="global-search-scope">搜索本地资料、历史对话、学习成果、成长记录、计划提醒和澄栎可用的帮助。</p>
        <div className="global-search-results" aria-live="polite">
          {props.status === "idle" && <div className="global-search-empty">输入一句自然语言，结果只限定在当前学生空间。</div>}
          {props.status === "ready" && props.results.length === 0 && (
            <div className="global-search-empty">没有找到相关内容，可以换一种说法。</div>
          )}
          {props.results.map((result) => (
            <ResultRow key={result.id} result={result} onOpen={props.onOpenResult} />
          ))}
          {props.error !== "" && (
            <p className="mutation-error" role="alert">
              {props.error}
            </p>
          )}
        </div>
    </ModalDialog>
  );
}
