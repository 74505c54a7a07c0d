// A reply's top-level Markdown blocks, held in chunks of a fixed count. A long
// reply has thousands of blocks; as direct children of one element each frame
// of a stream would lay out, clip and check the visibility of every one of
// them. A chunk out of view is skipped whole (its content-visibility), so the
// cost follows the number of chunks instead.
//
// A new chunk begins at every CHUNK_BLOCKS-th element from the start; text
// between blocks stays with the block before it. A reply drawn whole and one
// drawn piece by piece as it streams hold the same chunks around the same
// blocks: pieces may split a run of text into several nodes where a whole
// draw has one, which moves no boundary.

export const CHUNK_BLOCKS = 12;
const CHUNK_CLASS = 'md-chunk';

function newChunk() {
  const chunk = document.createElement('div');
  chunk.className = CHUNK_CLASS;
  return chunk;
}

// Appends the nodes of `fragment` after what `element` holds, filling its
// last chunk first.
export function appendChunked(element, fragment) {
  let chunk = element.lastChild;
  while (fragment.firstChild) {
    const node = fragment.firstChild;
    const full = chunk !== null && node.nodeType === Node.ELEMENT_NODE && chunk.childElementCount >= CHUNK_BLOCKS;
    if (chunk === null || full) {
      chunk = newChunk();
      element.append(chunk);
    }
    chunk.append(node);
  }
}

// Puts the nodes `element` holds directly into chunks.
export function chunkChildren(element) {
  const nodes = document.createDocumentFragment();
  nodes.append(...element.childNodes);
  appendChunked(element, nodes);
}

// Removes `nodes` (the last ones appended) and the chunks they leave empty.
export function removeChunked(element, nodes) {
  for (const node of nodes) node.remove();
  while (element.lastChild !== null && !element.lastChild.hasChildNodes()) element.lastChild.remove();
}
