// vLLM's OpenAI-compatible server, as its documentation describes it:
// reasoning in `delta.reasoning`, and with `stream_options.include_usage`
// a last chunk whose `choices` is empty and which carries `usage`.

function chunk(choices, extra = {}) {
  return `data: ${JSON.stringify({ id: 'chatcmpl-v', object: 'chat.completion.chunk', created: 1765792800, model: 'Qwen/Qwen3-8B', choices, ...extra })}\n\n`;
}

export function vllmStream({ reasoning = [], answer = [], completionTokens = 120 } = {}) {
  return [
    chunk([{ index: 0, delta: { role: 'assistant', content: '' }, logprobs: null, finish_reason: null }]),
    ...reasoning.map((text) => chunk([{ index: 0, delta: { reasoning: text }, logprobs: null, finish_reason: null }])),
    ...answer.map((text) => chunk([{ index: 0, delta: { content: text }, logprobs: null, finish_reason: null }])),
    chunk([{ index: 0, delta: {}, logprobs: null, finish_reason: 'stop' }]),
    chunk([], {
      usage: { prompt_tokens: 26, completion_tokens: completionTokens, total_tokens: completionTokens + 26 },
    }),
    'data: [DONE]\n\n',
  ].join('');
}

export function vllmWhole({ reasoning, answer }) {
  return JSON.stringify({
    id: 'chatcmpl-w',
    object: 'chat.completion',
    created: 1765792800,
    model: 'Qwen/Qwen3-8B',
    choices: [{ index: 0, finish_reason: 'stop', message: { role: 'assistant', content: answer, reasoning } }],
  });
}
