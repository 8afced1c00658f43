// The Markdown view of an answer. A finished answer is rendered in one pass; a streaming one keeps
// its finished blocks and re-renders only the growing tail, at most once per animation frame. Blocks
// are keyed by their HTML, so when the answer ends the full render keeps the DOM of every block that
// came out the same.
import {
  createContext,
  memo,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent,
} from "react";
import { flushSync } from "react-dom";
import { openExternal } from "../lib/host";
import { reportError } from "../shell/rootOps";
import { useAppStore } from "../shell/appContext";
import { isOpenableUrl, renderBlocks, StreamSplitter } from "./markdown";

export const COPIED_MS = 1500;

/** Called after the view has put new content on screen (the list then scrolls to its end). */
export const ContentGrew = createContext<() => void>(() => {});

const BlockView = memo(function BlockView({ html }: { html: string }) {
  return <div className="md-block" dangerouslySetInnerHTML={{ __html: html }} />;
});

function copyCode(button: HTMLElement): void {
  const code = button.closest(".code-block")?.querySelector("code")?.textContent ?? "";
  void navigator.clipboard
    ?.writeText(code)
    .then(() => {
      button.textContent = "Đã chép";
      button.classList.add("copied");
      window.setTimeout(() => {
        button.textContent = "Sao chép";
        button.classList.remove("copied");
      }, COPIED_MS);
    })
    .catch(() => {});
}

/** The text shown while streaming: the latest text, taken at most once per animation frame. */
function useFrameThrottled(text: string, streaming: boolean): string {
  const [shown, setShown] = useState(text);
  const latest = useRef(text);
  const frame = useRef(0);
  useEffect(() => {
    latest.current = text;
    if (!streaming || frame.current !== 0) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      flushSync(() => setShown(latest.current));
    });
  }, [text, streaming]);
  useEffect(
    () => () => {
      if (frame.current !== 0) cancelAnimationFrame(frame.current);
    },
    [],
  );
  return streaming ? shown : text;
}

export const Markdown = memo(function Markdown({
  text,
  streaming = false,
}: {
  text: string;
  streaming?: boolean;
}) {
  const store = useAppStore();
  const grew = useContext(ContentGrew);
  const source = useFrameThrottled(text, streaming);
  const splitter = useRef<StreamSplitter | null>(null);
  const blocks = useMemo(() => {
    if (!streaming) {
      splitter.current = null;
      return renderBlocks(source);
    }
    splitter.current ??= new StreamSplitter();
    return splitter.current.update(source);
  }, [source, streaming]);
  useLayoutEffect(() => grew(), [blocks, grew]);

  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const target = event.target as Element;
    const copy = target.closest<HTMLElement>(".code-copy");
    if (copy) {
      copyCode(copy);
      return;
    }
    const link = target.closest("a");
    if (!link) return;
    event.preventDefault();
    const href = link.getAttribute("href");
    if (href && isOpenableUrl(href)) openExternal(href).catch((error) => reportError(store, error));
  };
  const onAuxClick = (event: MouseEvent<HTMLDivElement>) => {
    if ((event.target as Element).closest("a")) event.preventDefault();
  };

  return (
    // Clicks of the links and copy buttons inside (real links and buttons, so keys work too).
    <div className="markdown" onClick={onClick} onAuxClick={onAuxClick}>
      {blocks.map((block) => (
        <BlockView key={block.key} html={block.html} />
      ))}
    </div>
  );
});
