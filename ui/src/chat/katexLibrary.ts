// KaTeX with its style sheet: the chunk math.ts loads once an answer holds a formula.
import katex from "katex";
import "katex/dist/katex.min.css";

export default katex;
