#include "shell/navigation_rule.h"

#include "core/identity.h"

#include <string>

namespace kestry {

static std::string_view without_fragment(std::string_view uri)
{
    return uri.substr(0, uri.find('#'));
}

static bool is_form(NavigationKind kind)
{
    return kind == NavigationKind::FormSubmitted || kind == NavigationKind::FormResubmitted;
}

static bool is_same_document(const NavigationRequest& request)
{
    if (is_form(request.kind) || request.kind == NavigationKind::Reload)
        return false;
    // Only a change of fragment keeps the document; the same address
    // without one loads it again.
    return request.current.starts_with(identity::k_app_prefix) && request.target.find('#') != std::string_view::npos
        && without_fragment(request.target) == without_fragment(request.current);
}

bool NavigationGate::admits(const NavigationRequest& request)
{
    if (request.target == "about:blank")
        return true;
    if (request.target.starts_with(std::string("blob:") + identity::k_app_prefix))
        return true;
    if (m_host_load_pending && request.target == identity::k_entry_page && !is_form(request.kind)) {
        m_host_load_pending = false;
        return true;
    }
    return is_same_document(request);
}

}
