// One view of a reply while it streams: its answer, its thinking block and
// their copy buttons, redrawn at an animation frame at most every 45 ms and
// only in their unfinished tail. A draw's nodes are built at one frame and
// put in at a later one, so no frame pays for both building them and laying
// them out. When the turn ends, the same element becomes the
// stored message's element (settleReply), exactly as a later start would draw
// that message, so the chat is never rebuilt for it.
import { state } from '../store/store.js';
import { els } from './elements.js';
import { renderMath } from './math.js';
import { highlightCode } from './markdown.js';
import { IncrementalMarkdown, drawsWholeReplies } from './incremental-markdown.js';
import { GrowingThinkSplit, TrimmedGrowth } from '../engine/think.js';
import { joinThinking } from '../engine/turn-rules.js';
import {
  createThinkingBlock,
  addStreamedCopyButtons,
  createMessageElement,
  finishMessageContent,
  followChatEnd,
} from './messages.js';

// What the painter last drew into an element: the answer text and the
// thinking, as the stored message will hold them.
const drawn = new WeakMap();

function chatList() {
  return els.chatList ?? document.querySelector('.chat-list');
}

// A fast model sends more words a second than anyone reads; drawing them
// at every third frame of a 60 Hz screen (about 22 times a second) still
// reads as smooth, with a third of the draws and their layout and paint:
// the main thread stays free for the user's scrolling and typing. A slow
// model, or a slower screen, still gets each fragment at the next frame.
const MIN_DRAW_INTERVAL_MS = 45;

// Whether the list shows its end, give or take a few pixels of rounding.
const AT_BOTTOM_SLACK = 24;
const showsEnd = (list) => list.scrollHeight - list.scrollTop - list.clientHeight <= AT_BOTTOM_SLACK;

let drawWatcher = null;

// `watcher(figures)` hears of every draw put in; null stops it.
export function watchReplyDraws(watcher) {
  drawWatcher = watcher;
}

export class ReplyPainter {
  constructor(messageElement) {
    this.messageElement = messageElement;
    this.contentElement = messageElement.querySelector('.message-content');
    this.textArea = messageElement.querySelector('.message-content > .text');
    this.thinkingBlock = null;
    this.thinkingView = null;
    this.textView = null;
    // Fragments added since the last draw.
    this.pendingAnswer = '';
    this.pendingReasoning = '';
    // The reply followed as it grows: its think split, the answer and the
    // reasoning field (trimmed, as the thinking block shows it) so far.
    this.split = new GrowingThinkSplit();
    this.content = '';
    this.reasoningGrowth = new TrimmedGrowth();
    this.reasoning = '';
    this.thinking = null;
    this.frame = null;
    this.onFrame = (now) => this.drawAtFrame(now);
    this.drawnAt = -Infinity;
    this.dirty = false;
    // A draw planned at one frame, to be put in at a later one.
    this.planned = null;
    // Auto-scroll follows the reply until the user scrolls up, and again
    // once they are back at the end. The end is followed after layout (a
    // resize observer), so that a draw forces no layout of its own. A part
    // of the reply out of view is not laid out, and keeps the height it had
    // when it left the view (or a guessed one); when it is laid out again
    // the end moves down under the user, and scroll anchoring may move the
    // list down too. So only a move up leaves the end; a move that reaches
    // the end as it stood at the last layout comes back to it.
    this.stuck = true;
    this.lastTop = 0;
    this.knownEnd = 0;
    this.list = null;
    this.resizes = null;
    this.onScroll = () => this.noteScroll();
  }

  noteScroll() {
    const top = this.list.scrollTop;
    if (showsEnd(this.list) || top >= this.knownEnd - AT_BOTTOM_SLACK) this.stuck = true;
    else if (top < this.lastTop - 1) this.stuck = false;
    this.lastTop = top;
  }

  // Whether to follow the end: auto-scroll on, the reply on screen, and the
  // user at the end.
  follows() {
    if (this.list === null || !state.settings.autoScroll || !this.messageElement.isConnected) return false;
    this.noteScroll();
    return this.stuck;
  }

  // Whether the view still followed the reply's end when the stream ended
  // (or follows it now, while it streams): the end of the turn then keeps to
  // the end too, and leaves a user who scrolled up where they are.
  get following() {
    return this.list !== null && this.stuck;
  }

  // After each layout that changed the reply's size.
  followEnd() {
    if (this.follows()) {
      this.list.scrollTop = this.list.scrollHeight;
      this.lastTop = this.list.scrollTop;
    }
    if (this.list) this.knownEnd = this.list.scrollHeight - this.list.clientHeight;
  }

  start() {
    this.textArea.replaceChildren();
    this.list = chatList();
    if (!this.list) return;
    this.stuck = showsEnd(this.list);
    this.lastTop = this.list.scrollTop;
    this.knownEnd = this.list.scrollHeight - this.list.clientHeight;
    this.list.addEventListener('scroll', this.onScroll, { passive: true });
    this.resizes = new ResizeObserver(() => this.followEnd());
    this.resizes.observe(this.contentElement);
  }

  // Fragments of the answer and of the reasoning field, in the order they
  // arrived; drawn at the next update's frame.
  add(answer, reasoning = '') {
    this.pendingAnswer += answer;
    this.pendingReasoning += reasoning;
  }

  // Draws what was added: planned at one animation frame and put in at a
  // later one, at most every MIN_DRAW_INTERVAL_MS.
  update() {
    this.updatedAt = performance.now();
    this.dirty = true;
    this.requestFrame();
  }

  requestFrame() {
    if (this.frame === null) this.frame = requestAnimationFrame(this.onFrame);
  }

  // `now` and `drawnAt` are frame times. A frame puts in the planned draw, or
  // else plans one; frames 16.7 ms apart never both put one in.
  drawAtFrame(now) {
    this.frame = null;
    const due = now - this.drawnAt >= MIN_DRAW_INTERVAL_MS;
    if (this.planned === null) {
      if (!this.dirty) return;
      // The streaming benchmark's baseline draws the whole reply at one
      // frame, as replies were once drawn.
      const wholeAtOnce = drawsWholeReplies();
      if (wholeAtOnce && !due) {
        this.requestFrame();
        return;
      }
      this.planned = this.plan();
      // A frame that comes a whole interval after the last draw (a slow
      // screen, or a frame held up) puts the draw in at once.
      if (!due && !wholeAtOnce) {
        this.requestFrame();
        return;
      }
    } else if (!due) {
      this.requestFrame();
      return;
    }
    const plan = this.planned;
    this.planned = null;
    this.drawnAt = now;
    this.apply(plan);
    if (this.dirty) this.requestFrame();
  }

  // Draws what is pending now, so the final state is on screen when the call
  // ends (a stopped turn keeps what the placeholder shows).
  finish() {
    if (this.frame !== null) {
      cancelAnimationFrame(this.frame);
      this.frame = null;
    }
    this.draw();
    if (!this.list) return;
    this.list.removeEventListener('scroll', this.onScroll);
    this.resizes.disconnect();
    // What is drawn last may still change height as its parts are laid out.
    if (this.follows()) followChatEnd(this.list);
  }

  // Takes in the pending fragments. Returns the answer's change ({ added } or
  // { content }) and the thinking block's ({ added }, { text } or null when
  // it did not change); neither reads the whole reply.
  takePending() {
    const answer = this.split.push(this.pendingAnswer);
    const reasoningAdded = this.reasoningGrowth.push(this.pendingReasoning);
    this.pendingAnswer = '';
    this.pendingReasoning = '';
    this.reasoning += reasoningAdded;
    if ('content' in answer) this.content = answer.content;
    else this.content += answer.added;

    const before = this.thinking;
    let thinking;
    let change = null;
    if (answer.thinking === null) {
      thinking = this.reasoning === '' ? null : this.reasoning;
      if (reasoningAdded !== '') change = before === null ? { text: thinking } : { added: reasoningAdded };
    } else {
      const block = 'content' in answer || reasoningAdded !== '';
      thinking = block ? joinThinking(this.reasoning, answer.thinking) : before;
      if (block) change = { text: thinking ?? '' };
    }
    this.thinking = thinking;
    return { answer, thinking: change };
  }

  // Plans a draw of what is pending: the views' new nodes, built but not
  // yet in the page. Null when nothing is pending.
  plan() {
    if (!this.dirty) return null;
    this.dirty = false;
    const start = performance.now();
    const settings = state.settings;
    const { answer, thinking } = this.takePending();
    const plan = { updatedAt: this.updatedAt ?? start, thinking: null, text: null, plain: null };

    if (this.thinking && settings.showThinkingProcess && !this.thinkingView) {
      const block = createThinkingBlock();
      this.thinkingView = new IncrementalMarkdown(block.querySelector('.thinking-content'), { decorate: renderMath });
      plan.newThinkingBlock = block;
      plan.thinking = this.thinkingView.planDraw(this.thinking);
    } else if (this.thinkingView && thinking) {
      plan.thinking =
        'added' in thinking ? this.thinkingView.planAppend(thinking.added) : this.thinkingView.planDraw(thinking.text);
    }

    if (settings.displayMarkdown) {
      if (!this.textView) {
        this.textView = new IncrementalMarkdown(this.textArea, {
          decorate: (root) => {
            renderMath(root);
            addStreamedCopyButtons(root);
          },
        });
        plan.text = this.textView.planDraw(this.content);
      } else if ('content' in answer) {
        plan.text = this.textView.planDraw(answer.content);
      } else if (answer.added !== '') {
        plan.text = this.textView.planAppend(answer.added);
      }
    } else {
      plan.plain = this.content;
    }
    plan.drawn = {
      content: settings.displayMarkdown ? this.content : null,
      thinking: this.thinkingView ? this.thinking : null,
      views: [this.thinkingView, this.textView],
    };
    plan.work = performance.now() - start;
    return plan;
  }

  // Puts a planned draw into the page.
  apply(plan) {
    const start = performance.now();
    if (plan.newThinkingBlock) {
      this.thinkingBlock = plan.newThinkingBlock;
      this.contentElement.insertBefore(this.thinkingBlock, this.textArea);
    }
    // A library that loaded between the plan and now finished only what was
    // in the page.
    if (plan.thinking) this.thinkingView.commit(plan.thinking, finishDrawn);
    if (plan.text) this.textView.commit(plan.text, finishDrawn);
    if (plan.plain !== null) this.textArea.textContent = plan.plain;
    drawn.set(this.messageElement, plan.drawn);
    // Figures for the streaming benchmark, when it watches: each draw's
    // work, when it was put in, and how long the newest fragment in it
    // waited.
    if (drawWatcher !== null) {
      const end = performance.now();
      drawWatcher({ work: plan.work + (end - start), end, wait: end - plan.updatedAt });
    }
  }

  // Puts in a planned draw and draws what came after it, at once.
  draw() {
    if (this.planned !== null) {
      this.apply(this.planned);
      this.planned = null;
    }
    const plan = this.plan();
    if (plan !== null) this.apply(plan);
  }
}

function finishDrawn(root) {
  highlightCode(root);
  renderMath(root);
}

// Looked up among the children only: a search of the subtree, when nothing
// matches, walks every element of a long reply.
function childWithClass(parent, className) {
  for (const child of parent?.children ?? []) if (child.classList.contains(className)) return child;
  return null;
}

// The code blocks the views drew, or null when one of them cannot tell.
function drawnCodeBlocks(views) {
  const found = [];
  for (const view of views) {
    if (view === null) continue;
    const blocks = view.codeBlocks();
    if (blocks === null) return null;
    found.push(...blocks);
  }
  return found;
}

// Turns the streamed element into the element of the stored `message` at
// `index`. A completed Markdown reply keeps the drawn text and thinking (they
// equal a full rendering) and gets the stored reply's copy buttons, timestamp
// and footer; any other outcome (stopped, failed, plain text) is drawn anew,
// which costs one message.
export function settleReply(element, message, index, versions = undefined) {
  const settings = state.settings;
  const content = childWithClass(element, 'message-content');
  const text = childWithClass(content, 'text');
  const drawnThinking = childWithClass(content, 'thinking-process');
  const wantsThinking = settings.showThinkingProcess && typeof message.thinking === 'string' && message.thinking !== '';
  const last = drawn.get(element);
  // The calls were drawn as they went, by the same code a start uses.
  const drawnRounds = childWithClass(content, 'tool-rounds');
  const rounds = Array.isArray(message.toolRounds) ? message.toolRounds.length : 0;
  const keepsDrawing =
    settings.displayMarkdown &&
    (drawnRounds?.children.length ?? 0) === rounds &&
    text !== null &&
    last !== undefined &&
    last.content === message.content &&
    Boolean(drawnThinking) === wantsThinking &&
    (!drawnThinking || last.thinking === message.thinking);
  if (!keepsDrawing) {
    const fresh = createMessageElement(message, index, versions);
    element.replaceWith(fresh);
    return fresh;
  }
  childWithClass(content, 'message-footer')?.remove();
  // Code in the calls' blocks is found by a search, as a start finds it.
  finishMessageContent(content, message, index, rounds > 0 ? null : drawnCodeBlocks(last.views), versions);
  delete element.dataset.pendingReply;
  element.dataset.index = String(index);
  return element;
}
