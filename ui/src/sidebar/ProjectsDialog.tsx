// The projects dialog: a name, instructions and up to 30 reference documents per project.
import { useCallback, useEffect, useId, useRef, useState } from "react";
import { Button, Dialog } from "../lib/controls";
import { invoke } from "../lib/core";
import { errorText } from "../lib/errorText";
import { ATTACH_FILTER, confirmNative, openFileDialog } from "../lib/host";
import { IconAttach } from "../lib/icons";
import type { Attachment, Project, ProjectSummary } from "../lib/types";
import { useApp } from "../state/appContext";
import { newConversation, refreshProjects } from "../state/conversations";

export const PROJECT_FILE_LIMIT = 30;
export const NAME_MISSING = "Hãy đặt tên dự án.";

export interface ProjectsDialogProps {
  open: boolean;
  /** A project to open for editing at once. */
  editId: string | null;
  projects: ProjectSummary[];
  /** A project was saved or deleted. */
  onChanged: () => void;
  /** Start a conversation in this project. */
  onStartChat: (projectId: string) => void;
  onClose: () => void;
}

/** The square's letter: the first character of the trimmed name, upper-cased; "D" without a name. */
export function projectLetter(name: string): string {
  const trimmed = name.trim();
  return trimmed ? Array.from(trimmed)[0].toUpperCase() : "D";
}

export function ProjectsDialog(props: ProjectsDialogProps) {
  const { open, editId, projects, onChanged, onStartChat, onClose } = props;
  const [editing, setEditing] = useState<Project | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  const edit = useCallback(async (id: string) => {
    try {
      setEditing(await invoke("load_project", { id }));
    } catch (e) {
      setError(errorText(e));
    }
  }, []);

  useEffect(() => {
    if (!open) return;
    setError(null);
    setEditing(null);
    setSaving(false);
    if (editId) void edit(editId);
  }, [open, editId, edit]);

  if (!open) return null;

  const remove = async (project: ProjectSummary) => {
    const question = `Xóa dự án "${project.name}"? Các hội thoại trong dự án vẫn được giữ lại.`;
    if (!(await confirmNative(question))) return;
    try {
      await invoke("delete_project", { id: project.id });
      onChanged();
    } catch (e) {
      setError(errorText(e));
    }
  };

  if (editing) {
    const isKnown = projects.some((p) => p.id === editing.id);
    return (
      // A key of its own, so the dialog mounts anew and its name field takes the focus.
      <Dialog key="edit" title={isKnown ? "Sửa dự án" : "Dự án mới"} onClose={onClose}>
        <ProjectEditor
          project={editing}
          onChange={setEditing}
          error={error}
          setError={setError}
          saving={saving}
          onCancel={() => {
            setEditing(null);
            setError(null);
          }}
          onSave={async () => {
            setSaving(true);
            try {
              const project = { ...editing, name: editing.name.trim(), updated_at: Date.now() };
              await invoke("save_project", { project });
              onChanged();
              setEditing(null);
              setError(null);
            } catch (e) {
              setError(errorText(e));
            }
            setSaving(false);
          }}
        />
      </Dialog>
    );
  }

  return (
    <Dialog key="list" title="Dự án" onClose={onClose}>
      <p className="muted small">
        Gom các hội thoại cùng chủ đề, kèm hướng dẫn và tài liệu riêng để AI hiểu đúng bối cảnh. Dự
        án lưu trên máy tính này.
      </p>
      {error !== null && (
        <p className="error-line" role="alert">
          {error}
        </p>
      )}
      {projects.length === 0 ? (
        <p className="muted">Chưa có dự án nào.</p>
      ) : (
        <ul className="project-list">
          {projects.map((p) => (
            <li key={p.id} className="project-row">
              <span className="project-letter" aria-hidden="true">
                {projectLetter(p.name)}
              </span>
              <span className="project-text">
                <strong>{p.name}</strong>
                <span className="muted small">
                  {p.file_names.length} tài liệu
                  {p.instructions.trim() !== "" && " · có hướng dẫn"}
                </span>
              </span>
              <Button small variant="ghost" onClick={() => onStartChat(p.id)}>
                Hội thoại mới
              </Button>
              <Button small variant="ghost" onClick={() => void edit(p.id)}>
                Sửa
              </Button>
              <Button
                small
                variant="ghost"
                danger
                aria-label={`Xóa dự án ${p.name}`}
                onClick={() => void remove(p)}
              >
                Xóa
              </Button>
            </li>
          ))}
        </ul>
      )}
      <div className="dialog-actions">
        <Button
          className="project-create"
          onClick={() => {
            setError(null);
            setEditing({
              id: crypto.randomUUID(),
              name: "",
              instructions: "",
              files: [],
              updated_at: Date.now(),
            });
          }}
        >
          + Tạo dự án
        </Button>
        <Button variant="primary" onClick={onClose}>
          Đóng
        </Button>
      </div>
    </Dialog>
  );
}

interface EditorProps {
  project: Project;
  onChange: (project: Project) => void;
  error: string | null;
  setError: (error: string | null) => void;
  saving: boolean;
  onCancel: () => void;
  onSave: () => Promise<void>;
}

function ProjectEditor({
  project,
  onChange,
  error,
  setError,
  saving,
  onCancel,
  onSave,
}: EditorProps) {
  const full = project.files.length >= PROJECT_FILE_LIMIT;
  const nameField = useRef<HTMLInputElement>(null);
  const errorId = useId();
  const nameMissing = error === NAME_MISSING;

  const addDocuments = async () => {
    const paths = await openFileDialog({ multiple: true, filters: [ATTACH_FILTER] }).catch(
      (e: unknown) => {
        setError(errorText(e));
        return null;
      },
    );
    if (!paths) return;
    const added: Attachment[] = [];
    for (const path of paths) {
      try {
        added.push(await invoke("read_attachment", { path }));
      } catch (e) {
        setError(errorText(e));
      }
    }
    const files = [...project.files, ...added];
    if (files.length > PROJECT_FILE_LIMIT) {
      setError(`Mỗi dự án tối đa ${PROJECT_FILE_LIMIT} tài liệu.`);
    }
    onChange({ ...project, files: files.slice(0, PROJECT_FILE_LIMIT) });
  };

  return (
    <form
      className="project-form"
      onSubmit={(event) => {
        event.preventDefault();
        if (project.name.trim() === "") {
          // The field that needs the name takes the focus; typing one takes the message away.
          setError(NAME_MISSING);
          nameField.current?.focus();
          return;
        }
        void onSave();
      }}
    >
      <label className="field-label" htmlFor="project-name">
        Tên dự án
      </label>
      <input
        ref={nameField}
        id="project-name"
        className="field"
        maxLength={80}
        data-autofocus
        placeholder="Ví dụ: Báo cáo quý 4"
        aria-invalid={nameMissing || undefined}
        aria-describedby={nameMissing ? errorId : undefined}
        value={project.name}
        onChange={(event) => {
          if (nameMissing && event.target.value.trim() !== "") setError(null);
          onChange({ ...project, name: event.target.value });
        }}
      />
      <label className="field-label" htmlFor="project-instructions">
        Hướng dẫn cho AI <span className="muted">(không bắt buộc)</span>
      </label>
      <textarea
        id="project-instructions"
        className="field"
        rows={5}
        maxLength={20000}
        placeholder="Ví dụ: Tôi là kế toán trưởng. Trả lời ngắn gọn, số liệu trình bày dạng bảng, đơn vị triệu đồng."
        value={project.instructions}
        onChange={(event) => onChange({ ...project, instructions: event.target.value })}
      />
      <p className="field-label">
        Tài liệu tham khảo <span className="muted">(AI đọc trong mọi hội thoại của dự án)</span>
      </p>
      {project.files.length === 0 ? (
        <p className="muted small">Chưa có tài liệu.</p>
      ) : (
        <ul className="project-files">
          {project.files.map((file, index) => (
            <li key={`${index}-${file.name}`} className="project-file">
              <IconAttach size={14} />
              <span className="project-file-name">{file.name}</span>
              {file.truncated && <em className="small"> (đã cắt bớt)</em>}{" "}
              <Button
                variant="link"
                aria-label={`Bỏ ${file.name}`}
                onClick={() =>
                  onChange({ ...project, files: project.files.filter((_, i) => i !== index) })
                }
              >
                Bỏ
              </Button>
            </li>
          ))}
        </ul>
      )}
      <Button small disabled={full} onClick={() => void addDocuments()}>
        + Thêm tài liệu
      </Button>
      <p className="muted small">
        Tài liệu được gửi kèm mỗi câu hỏi nên dự án nhiều tài liệu sẽ tốn hạn mức hơn.
      </p>
      {error !== null && (
        <p id={errorId} className="error-line" role="alert">
          {error}
        </p>
      )}
      <div className="dialog-actions">
        <Button disabled={saving} onClick={onCancel}>
          Hủy
        </Button>
        <Button type="submit" variant="primary" disabled={saving}>
          {saving ? "Đang lưu…" : "Lưu dự án"}
        </Button>
      </div>
    </form>
  );
}

/** The projects dialog wired to the root state; opened from the sidebar and the top-bar chip. */
export function ProjectsDialogHost() {
  const { state, store } = useApp();
  const panel = state.panels.projects;
  const close = () => store.set((s) => ({ panels: { ...s.panels, projects: null } }));
  return (
    <ProjectsDialog
      open={panel !== null}
      editId={panel?.editId ?? null}
      projects={state.projects}
      onChanged={() => void refreshProjects(store)}
      onStartChat={(id) => {
        close();
        newConversation(store, id);
      }}
      onClose={close}
    />
  );
}
