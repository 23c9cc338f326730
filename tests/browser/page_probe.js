// Reads a grix page as the browser laid it out: every cell of the
// preformatted block with its character, box, baseline and colours, and
// the document facts around it. Evaluated in the page; its value is the
// expression's result.
(() => {
  const pre = document.getElementsByTagNameNS('http://www.w3.org/1999/xhtml', 'pre')[0];
  const page = {
    contentType: document.contentType,
    namespace: document.documentElement ? document.documentElement.namespaceURI : null,
    parseErrors: Array.from(document.getElementsByTagName('parsererror'), e => e.textContent),
    title: document.title,
    bodyBackground: document.body ? getComputedStyle(document.body).backgroundColor : null,
    elements: [],
    cells: [],
  };
  if (!pre)
    return page;

  // Cells in document order; a line feed or a line-break element ends a
  // line. Anything but spans and text inside the block is reported.
  const places = [];
  let line = 0;
  let column = 0;
  const visit = (node) => {
    for (const child of node.childNodes) {
      if (child.nodeType === Node.TEXT_NODE) {
        const text = child.data;
        for (let i = 0; i < text.length;) {
          const code = text.codePointAt(i);
          const length = code > 0xffff ? 2 : 1;
          if (code === 10) {
            ++line;
            column = 0;
          } else {
            places.push({node: child, offset: i, length, line, column, ch: String.fromCodePoint(code)});
            ++column;
          }
          i += length;
        }
      } else if (child.nodeType === Node.ELEMENT_NODE) {
        if (child.localName === 'br') {
          ++line;
          column = 0;
        } else {
          if (child.localName !== 'span')
            page.elements.push(child.localName);
          visit(child);
        }
      }
    }
  };
  visit(pre);

  const range = document.createRange();
  for (const p of places) {
    range.setStart(p.node, p.offset);
    range.setEnd(p.node, p.offset + p.length);
    const box = range.getBoundingClientRect();
    const owner = p.node.parentNode;
    const style = getComputedStyle(owner);
    page.cells.push({
      line: p.line, column: p.column, ch: p.ch,
      left: box.left, right: box.right, top: box.top, bottom: box.bottom,
      inSpan: owner.localName === 'span',
      styleAttribute: owner.localName === 'span' ? owner.getAttribute('style') : null,
      color: style.color,
      background: style.backgroundColor,
      font: style.font,
      fontWeight: style.fontWeight,
      fontFamily: style.fontFamily,
    });
  }

  // The baseline of each cell: an empty inline block sits with its bottom
  // edge on the baseline of the text around it. Inserted from the last cell
  // back, so the offsets of the earlier ones stay valid.
  const markers = [];
  for (let k = places.length - 1; k >= 0; --k) {
    const marker = document.createElementNS('http://www.w3.org/1999/xhtml', 'span');
    marker.setAttribute('style', 'display:inline-block;width:0;height:0;margin:0;padding:0;border:0');
    range.setStart(places[k].node, places[k].offset);
    range.collapse(true);
    range.insertNode(marker);
    markers[k] = marker;
  }
  markers.forEach((marker, k) => { page.cells[k].baseline = marker.getBoundingClientRect().bottom; });
  markers.forEach(marker => marker.remove());
  pre.normalize();
  return page;
})()
