// What stands before an attached file's name: the picture itself for a picture, else a paper clip.
import { IconAttach } from "../lib/icons";

export function FileMark({ thumbnail }: { thumbnail: string | undefined }) {
  // The name is shown beside it, so the picture is not read out again.
  if (thumbnail) return <img className="file-thumb" src={thumbnail} alt="" draggable={false} />;
  return <IconAttach size={14} />;
}
