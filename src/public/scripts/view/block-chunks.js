// A reply's top-level Markdown blocks, held in chunks of a fixed count, and
// the chunks in groups of a fixed count. A long reply has thousands of
// blocks; as direct children of one element, each frame of a stream would
// lay out, clip and check the visibility of every one of them. A chunk or a
// group out of view is skipped whole (its content-visibility), so a frame
// visits the groups, the chunks of the groups in view and the blocks of the
// chunks in view: about the square root of the block count each, where one
// level of chunks still grew with the reply.
//
// A new chunk begins at every CHUNK_BLOCKS-th element from the start, a new
// group at every GROUP_CHUNKS-th chunk; text between blocks stays with the
// block before it. A reply drawn whole and one drawn piece by piece as it
// streams hold the same groups and chunks around the same blocks: pieces may
// split a run of text into several nodes where a whole draw has one, which
// moves no boundary.

// Larger chunks cost little more to lay out (only the changed block is laid
// out again) and mean fewer boxes whose visibility Chromium checks at every
// frame; 32 in 16 streamed a 1 MB reply with the flattest frame times.
export const CHUNK_BLOCKS = 32;
export const GROUP_CHUNKS = 16;
const CHUNK_CLASS = 'md-chunk';
const GROUP_CLASS = 'md-group';

function newBox(className) {
  const box = document.createElement('div');
  box.className = className;
  return box;
}

// The last chunk that holds nodes and its group; null for both when none
// does. Empty boxes after it are left by removed nodes and are filled again.
function lastFilled(element) {
  for (let group = element.lastChild; group !== null; group = group.previousSibling) {
    for (let chunk = group.lastChild; chunk !== null; chunk = chunk.previousSibling) {
      if (chunk.hasChildNodes()) return { group, chunk };
    }
  }
  return { group: null, chunk: null };
}

// The chunk that follows `chunk` (null: none yet): an emptied one where the
// removed nodes left it, or a new one.
function nextChunk(element, group, chunk) {
  if (chunk !== null && chunk.nextSibling !== null) return { group, chunk: chunk.nextSibling };
  if (group !== null && group.childElementCount < GROUP_CHUNKS) {
    const fresh = newBox(CHUNK_CLASS);
    group.append(fresh);
    return { group, chunk: fresh };
  }
  let next = group === null ? element.firstChild : group.nextSibling;
  if (next === null) {
    next = newBox(GROUP_CLASS);
    element.append(next);
  }
  if (next.firstChild === null) next.append(newBox(CHUNK_CLASS));
  return { group: next, chunk: next.firstChild };
}

// Appends the nodes of `fragment` after what `element` holds, filling its
// last chunk and group first. A stream's tail is taken out and put back at
// every draw; its chunk and group, emptied in between, are filled again
// rather than made anew, since in Chromium each new box that may be skipped
// costs a layout pass in proportion to the whole reply.
export function appendChunked(element, fragment) {
  let { group, chunk } = lastFilled(element);
  while (fragment.firstChild) {
    const node = fragment.firstChild;
    const full = chunk !== null && node.nodeType === Node.ELEMENT_NODE && chunk.childElementCount >= CHUNK_BLOCKS;
    if (chunk === null || full) ({ group, chunk } = nextChunk(element, group, chunk));
    chunk.append(node);
  }
  removeEmptyBoxes(element);
}

// Puts the nodes `element` holds directly into groups of chunks.
export function chunkChildren(element) {
  const nodes = document.createDocumentFragment();
  nodes.append(...element.childNodes);
  appendChunked(element, nodes);
}

// Removes `nodes` (the last ones appended). The chunks and groups they leave
// empty stay until the next appendChunked, which fills them or removes them.
export function removeChunked(nodes) {
  for (const node of nodes) node.remove();
}

function removeEmptyBoxes(element) {
  while (element.lastChild !== null) {
    const group = element.lastChild;
    while (group.lastChild !== null && !group.lastChild.hasChildNodes()) group.lastChild.remove();
    if (group.hasChildNodes()) break;
    group.remove();
  }
}
