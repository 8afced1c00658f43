import { afterEach, describe, expect, it } from "vitest";
import { DIAGRAM_FAILED, diagramHtml, pictureSvg, showPicture } from "./diagram";

const XLINK = 'xmlns:xlink="http://www.w3.org/1999/xlink"';

/** The root tag of an SVG text. */
const rootOf = (svg: string) => svg.match(/^<svg\b[^>]*>/)?.[0] ?? "";

describe("a drawn diagram as a picture", () => {
  const link =
    '<svg id="d" width="100%" xmlns="http://www.w3.org/2000/svg" style="max-width: 103.5px;" ' +
    'viewBox="0 0 103.5 150"><a xlink:href="http://x.vn/" target="_blank"><g/></a></svg>';
  const plain = '<svg id="d" width="100%" viewBox="-8 -8 240.2 60" height="60"><g/></svg>';
  const cases = [
    { name: "with a link", svg: link, size: 'width="104" height="150"', xlink: true },
    { name: "without links", svg: plain, size: 'width="241" height="60"', xlink: false },
  ];
  it.each(cases)("$name is valid SVG at its natural size", ({ svg, size, xlink }) => {
    const picture = pictureSvg(svg);
    const root = rootOf(picture);
    expect(root).toContain(size);
    expect(root).not.toContain('width="100%"');
    expect(root.includes(XLINK)).toBe(xlink);
    const parsed = new DOMParser().parseFromString(picture, "image/svg+xml");
    expect(parsed.getElementsByTagName("parsererror")).toHaveLength(0);
    expect(parsed.documentElement.getAttribute("width")).toBe(size.split('"')[1]);
  });

  it("leaves a declared namespace and a picture without a view box as they are", () => {
    const declared = `<svg ${XLINK} width="50" height="20"><a xlink:href="#a"/></svg>`;
    expect(pictureSvg(declared)).toBe(declared);
  });
});

describe("a picture that does not load", () => {
  afterEach(() => document.body.replaceChildren());

  it("falls back to the source with a notice", () => {
    document.body.innerHTML = diagramHtml("graph TD\nA-->B\n");
    const block = document.querySelector<HTMLElement>(".diagram");
    if (!block) throw new Error("no diagram block");
    showPicture(block, "data:image/svg+xml;base64,PHN2Zz4=");
    expect(block.dataset.state).toBe("drawn");
    block.querySelector("img")?.dispatchEvent(new Event("error"));
    expect(block.dataset.state).toBe("failed");
    expect(block.querySelector(".diagram-view")).toHaveTextContent(DIAGRAM_FAILED);
    expect(block.querySelector<HTMLElement>(".diagram-toggle")?.hidden).toBe(true);
    expect(block.querySelector("img")).toBeNull();
  });
});
