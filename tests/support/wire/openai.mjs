// The OpenAI chat-completions dialect shared by most servers: the model list
// of GET /v1/models.

export function openAIModels(ids) {
  return {
    object: 'list',
    data: ids.map((id) => ({ id, object: 'model', created: 1765792800, owned_by: 'organization-owner' })),
  };
}
