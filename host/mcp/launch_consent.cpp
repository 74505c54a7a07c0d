/*
 * Asks the user, one GTK dialog at a time, whether a server's program may start, and reports the
 * reply through the callback given with the question. ask() queues, show_next() takes the oldest
 * question and builds its dialog, and a response or the dialog's destruction settles it. m_dialog
 * and m_current stand for the one question on screen, and a null m_dialog is what lets the next
 * one be shown. Both are cleared before its callback runs, because that callback may call ask()
 * again.
 */
#include "mcp/launch_consent.h"

#include <utility>

namespace kestry::mcp {

namespace {

constexpr char k_title[] = "Start a tool server?";
constexpr char k_approve[] = "Approve";
constexpr char k_cancel[] = "Cancel";

GtkWidget* heading(const char* text)
{
    GtkWidget* label = gtk_label_new(nullptr);
    // Escaped, so that a "<" or "&" in the text is shown instead of being read as markup.
    g_autofree char* markup = g_markup_printf_escaped("<b>%s</b>", text);
    gtk_label_set_markup(GTK_LABEL(label), markup);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    return label;
}

// Shown exactly as given, selectable so that it can be copied and checked,
// and broken anywhere so that nothing runs off the edge unseen.
GtkWidget* exact_text(const std::string& text)
{
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 90);
    gtk_widget_set_margin_start(label, 12);
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_family_new("monospace"));
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    // The label holds its own reference to the list, so ours is given up here; the attribute
    // itself passed to the list on insertion.
    pango_attr_list_unref(attributes);
    return label;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty())
            text += '\n';
        text += line;
    }
    // An empty list still gets a visible word, so the heading above it does not stand over a
    // blank.
    return text.empty() ? "(none)" : text;
}

}

LaunchConsent::LaunchConsent(std::function<GtkWindow*()> parent)
    : m_parent(std::move(parent))
{
}

// Outstanding answers are called with false from here, so whatever they capture must still be
// alive.
LaunchConsent::~LaunchConsent()
{
    decline_all();
}

// The answer can run before this returns: with no dialog up and no visible window, show_next()
// declines at once.
void LaunchConsent::ask(std::string server, LaunchDescription description, Answer answer)
{
    m_waiting.push_back(Question { std::move(server), std::move(description), std::move(answer) });
    if (!m_dialog)
        show_next();
}

void LaunchConsent::decline_all()
{
    // Taken out first: an answer that calls ask() would otherwise make show_next() put up one of
    // the old questions while they are being declined.
    auto waiting = std::exchange(m_waiting, {});
    answer_current(false);
    for (auto& question : waiting)
        question.answer(false);
}

void LaunchConsent::show_next()
{
    // Goes round again only after declining a question for want of a visible window. Three
    // questions waiting behind a hidden window are thus all declined in one call.
    while (!m_dialog && !m_waiting.empty()) {
        Question question = std::move(m_waiting.front());
        m_waiting.pop_front();
        GtkWindow* parent = m_parent ? m_parent() : nullptr;
        if (!parent || !gtk_widget_get_visible(GTK_WIDGET(parent))) {
            question.answer(false);
            continue;
        }
        GtkWidget* dialog = gtk_dialog_new_with_buttons(k_title, parent,
            static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), k_cancel,
            GTK_RESPONSE_CANCEL, k_approve, GTK_RESPONSE_ACCEPT, nullptr);
        // Enter or Escape must never start a program by accident.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        gtk_window_set_default_size(GTK_WINDOW(dialog), 640, -1);

        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        gtk_container_set_border_width(GTK_CONTAINER(box), 12);
        const std::string intro = "Kestry is about to start the tool server \u201c" + question.server
            + "\u201d. It runs a program on this computer with your user's rights: it can read, change and send "
              "anything you can. Approve only a program you trust.";
        GtkWidget* intro_label = gtk_label_new(intro.c_str());
        gtk_label_set_line_wrap(GTK_LABEL(intro_label), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(intro_label), 90);
        gtk_label_set_xalign(GTK_LABEL(intro_label), 0);
        gtk_box_pack_start(GTK_BOX(box), intro_label, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), heading("Command"), FALSE, FALSE, 6);
        gtk_box_pack_start(GTK_BOX(box), exact_text(question.description.command_line), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), heading("Environment"), FALSE, FALSE, 6);
        gtk_box_pack_start(GTK_BOX(box), exact_text(joined(question.description.environment)), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), heading("Working folder"), FALSE, FALSE, 6);
        gtk_box_pack_start(GTK_BOX(box), exact_text(question.description.working_folder), FALSE, FALSE, 0);

        // A long environment scrolls rather than pushing the buttons off
        // the screen.
        GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        // Takes the height of its content up to the cap below: 200 pixels of text get 200, while
        // 900 get 480 and a scroll bar.
        gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
        gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), 480);
        gtk_container_add(GTK_CONTAINER(scroller), box);
        GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
        gtk_box_pack_start(GTK_BOX(content), scroller, TRUE, TRUE, 0);

        // Set before the handlers are connected and the dialog is shown, so that they find the
        // question they belong to.
        m_dialog = dialog;
        m_current = std::move(question.answer);
        g_signal_connect(dialog, "response", G_CALLBACK(on_response_cb), this);
        // Destroyed with its window: the question is declined.
        g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroyed_cb), this);
        gtk_widget_show_all(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
    }
}

// Cancel, Escape and the window's close button arrive as values other than GTK_RESPONSE_ACCEPT and
// decline. An answer must not delete this object, as show_next() still runs on it afterwards.
void LaunchConsent::on_response_cb(GtkDialog*, gint response, gpointer self)
{
    auto* consent = static_cast<LaunchConsent*>(self);
    consent->answer_current(response == GTK_RESPONSE_ACCEPT);
    consent->show_next();
}

void LaunchConsent::on_destroyed_cb(GtkWidget* dialog, gpointer self)
{
    auto* consent = static_cast<LaunchConsent*>(self);
    // GTK may emit "destroy" more than once for a widget; from the second time on m_dialog no
    // longer matches, so the question is not answered twice.
    if (consent->m_dialog != dialog)
        return;
    consent->m_dialog = nullptr;
    if (auto answer = std::exchange(consent->m_current, nullptr))
        answer(false);
}

void LaunchConsent::answer_current(bool approved)
{
    if (GtkWidget* dialog = std::exchange(m_dialog, nullptr)) {
        // Without this, destroying the dialog would call on_destroyed_cb(), whose part is to
        // decline, in the middle of giving the real answer.
        g_signal_handlers_disconnect_by_data(dialog, this);
        gtk_widget_destroy(dialog);
    }
    if (auto answer = std::exchange(m_current, nullptr))
        answer(approved);
}

}
