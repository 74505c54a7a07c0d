// llama.cpp's server over the OpenAI dialect, as its documentation describes
// it: reasoning in `delta.reasoning_content` (its default reasoning format)
// and a `timings` block with the measured decode speed on the final chunk.

function chunk(delta, extra = {}) {
  return `data: ${JSON.stringify({
    id: 'chatcmpl-1',
    object: 'chat.completion.chunk',
    created: 1765792800,
    model: 'qwen3-8b',
    choices: [{ index: 0, delta, finish_reason: null }],
    ...extra,
  })}\n\n`;
}

export function llamaCppStream({ reasoning = [], answer = [], predictedPerSecond = 61.9, predicted = 282 } = {}) {
  return [
    chunk({ role: 'assistant', content: null }),
    ...reasoning.map((text) => chunk({ reasoning_content: text })),
    ...answer.map((text) => chunk({ content: text })),
    `data: ${JSON.stringify({
      id: 'chatcmpl-1',
      object: 'chat.completion.chunk',
      created: 1765792800,
      model: 'qwen3-8b',
      choices: [{ index: 0, delta: {}, finish_reason: 'stop' }],
      usage: { completion_tokens: predicted, prompt_tokens: 26, total_tokens: predicted + 26 },
      timings: {
        prompt_n: 26,
        prompt_ms: 120.5,
        prompt_per_second: 215.8,
        predicted_n: predicted,
        predicted_ms: (predicted / predictedPerSecond) * 1000,
        predicted_per_second: predictedPerSecond,
      },
    })}\n\n`,
    'data: [DONE]\n\n',
  ].join('');
}

// A whole reply with the reasoning beside the content.
export function llamaCppWhole({ reasoning, answer }) {
  return JSON.stringify({
    id: 'chatcmpl-2',
    object: 'chat.completion',
    created: 1765792800,
    model: 'qwen3-8b',
    choices: [
      {
        index: 0,
        finish_reason: 'stop',
        message: { role: 'assistant', content: answer, reasoning_content: reasoning },
      },
    ],
    usage: { completion_tokens: 40, prompt_tokens: 26, total_tokens: 66 },
  });
}

// What a llama.cpp server started without --jinja answers a request that
// carries tools; very old builds answer the second.
export const llamaCppNoJinja = {
  status: 500,
  body: JSON.stringify({ error: { code: 500, message: 'tools param requires --jinja flag', type: 'server_error' } }),
};
export const llamaCppNoStreamedTools = {
  status: 500,
  body: JSON.stringify({ error: { code: 500, message: 'Cannot use tools with stream', type: 'server_error' } }),
};

// The body of llama.cpp's 400 for a prompt of 5,120 tokens in a 4,096-token
// context window.
export const llamaCppContextFull = JSON.stringify({
  error: {
    code: 400,
    message: 'request (5120 tokens) exceeds the available context size (4096 tokens), try increasing it',
    type: 'exceed_context_size_error',
    n_prompt_tokens: 5120,
    n_ctx: 4096,
  },
});
