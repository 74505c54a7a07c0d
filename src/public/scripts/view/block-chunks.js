// A reply's top-level Markdown nodes, held in chunks of a fixed count. A long
// reply has thousands of blocks; as direct children of one element each frame
// of a stream would lay out, clip and check the visibility of every one of
// them. A chunk out of view is skipped whole (its content-visibility), so the
// cost follows the number of chunks instead.
//
// Chunk boundaries fall every CHUNK_NODES nodes from the start, whatever drew
// them: a reply drawn whole and one drawn piece by piece as it streams hold
// the same chunks around the same nodes.

export const CHUNK_NODES = 24;
const CHUNK_CLASS = 'md-chunk';

function newChunk() {
  const chunk = document.createElement('div');
  chunk.className = CHUNK_CLASS;
  return chunk;
}

// Appends the nodes of `fragment` (a node list holder) after what `element`
// holds, filling its last chunk first.
export function appendChunked(element, fragment) {
  let chunk = element.lastChild;
  while (fragment.firstChild) {
    if (chunk === null || chunk.childNodes.length >= CHUNK_NODES) {
      chunk = newChunk();
      element.append(chunk);
    }
    chunk.append(fragment.firstChild);
  }
}

// Puts the nodes `element` holds directly into chunks.
export function chunkChildren(element) {
  const nodes = document.createDocumentFragment();
  nodes.append(...element.childNodes);
  appendChunked(element, nodes);
}

// How many nodes the chunks of `element` hold.
export function chunkedNodeCount(element) {
  const last = element.lastChild;
  if (last === null) return 0;
  return (element.childNodes.length - 1) * CHUNK_NODES + last.childNodes.length;
}

// Removes every node after the first `count`, and the chunks left empty.
export function truncateChunked(element, count) {
  const keepChunks = Math.ceil(count / CHUNK_NODES);
  while (element.childNodes.length > keepChunks) element.lastChild.remove();
  const last = element.lastChild;
  const inLast = count - (keepChunks - 1) * CHUNK_NODES;
  if (last !== null) while (last.childNodes.length > inLast) last.lastChild.remove();
}
