// The OpenAI chat-completions dialect shared by most servers: the model list
// of GET /v1/models.

export function openAIModels(ids) {
  return {
    object: 'list',
    data: ids.map((id) => ({ id, object: 'model', created: 1765792800, owned_by: 'organization-owner' })),
  };
}

const event = (delta, finish = null) =>
  `data: ${JSON.stringify({
    id: 'chatcmpl-1',
    object: 'chat.completion.chunk',
    created: 1767225600,
    model: 'm',
    choices: [{ index: 0, delta, finish_reason: finish }],
  })}\n\n`;

// A streamed reply that ends in tool calls, in the chat-completions form:
// per call a first delta with index, id, type and name, then its arguments
// text in `pieces` fragments. `calls` is [{ name, arguments (an object, or
// text sent as it is), id? }]. `sameIndex` puts every call at index 0 with
// a new id and `whole` sends each call's arguments in its first delta (both
// as Ollama's own /v1 does); `finishReason` is what the last chunk says.
export function openAIToolCallStream({
  calls,
  content = [],
  pieces = 3,
  sameIndex = false,
  whole = false,
  finishReason = 'tool_calls',
}) {
  const events = [event({ role: 'assistant', content: '' })];
  for (const text of content) events.push(event({ content: text }));
  calls.forEach((call, at) => {
    const index = sameIndex ? 0 : at;
    const id = call.id ?? `call_${String.fromCharCode(97 + at)}${at + 1}`;
    const args = typeof call.arguments === 'string' ? call.arguments : JSON.stringify(call.arguments ?? {});
    const head = { index, id, type: 'function', function: { name: call.name, arguments: whole ? args : '' } };
    events.push(event({ ...(at === 0 ? { content: null } : {}), tool_calls: [head] }));
    if (whole) return;
    const size = Math.max(1, Math.ceil(args.length / pieces));
    for (let from = 0; from < args.length; from += size) {
      events.push(event({ tool_calls: [{ index, function: { arguments: args.slice(from, from + size) } }] }));
    }
  });
  events.push(event({}, finishReason));
  events.push('data: [DONE]\n\n');
  return events.join('');
}
