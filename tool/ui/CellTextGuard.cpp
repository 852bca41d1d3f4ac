// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "ui/CellTextGuard.h"

#include <QAbstractItemView>
#include <QChildEvent>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>

#include <algorithm>

namespace {

// Accepts what the rules of its kind let through; anything else is refused with the reason.
class RuleValidator : public QValidator
{
public:
    using Refuse = std::function<void(const QString&)>;
    // The kind is passed as a function, not a value, so it is looked up afresh at each validation.
    // With escaped set, the input is converted back to raw text before the rules see it.
    RuleValidator(QObject* parent, std::function<TextRules::Kind()> kind, bool escaped, Refuse refuse)
        : QValidator(parent), m_kind(std::move(kind)), m_escaped(escaped), m_refuse(std::move(refuse))
    {
    }

    // The rules work on a copy and input is never altered. An accepted input does not take down a
    // notice already showing; that is left to the timer or to the end of the editor.
    State validate(QString& input, int&) const override
    {
        QString text = input;
        if (m_escaped) {
            const auto raw = TextRules::fromDisplay(input);
            if (!raw) {
                // Typing an escape: its two hex digits and the closing bracket still to come.
                m_refuse(QStringLiteral(
                    "⟦ の後に 2 桁の 16 進数と ⟧ を続けて下さい (an escaped byte, such as ⟦1B⟧)"));
                // Intermediate lets the unfinished text stay in the edit, where Invalid would
                // block the first "⟦" and no escape could ever be typed. QLineEdit still does not
                // count such text as acceptable input.
                return Intermediate;
            }
            text = *raw;
        }
        if (const auto reason = TextRules::refusal(m_kind(), text)) {
            m_refuse(*reason);
            return Invalid;
        }
        return Acceptable;
    }

private:
    std::function<TextRules::Kind()> m_kind;
    bool m_escaped;
    Refuse m_refuse;
};

} // namespace

// ---- RefusalNotice -------------------------------------------------------------------------------

RefusalNotice::RefusalNotice(QWidget* host) : QObject(host), m_host(host), m_label(new QLabel(host))
{
    m_label->setObjectName(QStringLiteral("lblRefused"));
    m_label->setStyleSheet(
        QStringLiteral("QLabel { background: #fff3c4; color: #a00000; border: 1px solid #c08000; "
                       "padding: 2px 4px; }"));
    m_label->hide();
    // Single shot, so each show() gives one hide after 5000 ms.
    m_hide.setSingleShot(true);
    m_hide.setInterval(5000);
    connect(&m_hide, &QTimer::timeout, m_label, &QLabel::hide);
}

void RefusalNotice::show(const QRect& field, const QString& reason)
{
    m_label->setText(reason);
    // A long reason wraps within the field's host rather than running past its edge.
    m_label->setWordWrap(false);
    m_label->adjustSize();
    if (m_label->width() > m_host->width() - 4) {
        m_label->setWordWrap(true);
        m_label->setFixedWidth(std::max(120, m_host->width() - 4));
        // The height depends on where the text wraps, so the width has to be fixed before it is
        // asked for.
        m_label->setFixedHeight(m_label->heightForWidth(m_label->width()));
    } else {
        // Lifts the fixed size a wrapped reason may have left behind; otherwise adjustSize() could
        // not shrink the label to a shorter text.
        m_label->setMinimumSize(0, 0);
        m_label->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        m_label->adjustSize();
    }
    const int width = m_label->width();
    const int height = m_label->height();
    // In a host 400 wide with a field from x 50 to 149, a label 200 wide starts at 152 and fits.
    // One 260 wide would end at 412, and the left side has no room either (50 - 260 - 2 is
    // negative), so it goes below the field at x 50.
    QPoint at(field.right() + 3, field.top());
    if (at.x() + width > m_host->width()) {
        if (field.left() - width - 2 >= 0)
            at.setX(field.left() - width - 2);
        else
            at =
                QPoint(std::clamp(field.left(), 0, std::max(0, m_host->width() - width)), field.bottom() + 2);
    }
    // A label that would pass the host's lower edge is moved up to end just above the field,
    // keeping the x chosen above.
    if (at.y() + height > m_host->height())
        at.setY(std::max(0, field.top() - height - 2));
    m_label->move(at);
    m_label->raise();
    m_label->show();
    // Starting a running timer restarts it, so a new reason gets its full time even if an earlier
    // one was about to expire.
    m_hide.start();
}

void RefusalNotice::hide()
{
    m_label->hide();
}

// ---- CellTextGuard -------------------------------------------------------------------------------

CellTextGuard::CellTextGuard(QAbstractItemView* view)
    : CellTextGuard(
          view, [](int) { return TextRules::Kind::Comment; }, Plain)
{
}

CellTextGuard::CellTextGuard(QAbstractItemView* view, std::function<TextRules::Kind(int)> kindOf,
                             Display display)
    : QObject(view), m_view(view), m_kindOf(std::move(kindOf)), m_display(display),
      m_notice(new RefusalNotice(view->viewport()))
{
    // The filter sits on the viewport, not the view, because the cell editors are the viewport's
    // children and their child events arrive there.
    view->viewport()->installEventFilter(this);
}

QLabel* CellTextGuard::notice() const
{
    return m_notice->label();
}

bool CellTextGuard::eventFilter(QObject* watched, QEvent* event)
{
    // A cell editor is a child of the viewport; once polished it is fully built.
    if (event->type() == QEvent::ChildPolished && watched == m_view->viewport()) {
        auto* editor = qobject_cast<QLineEdit*>(static_cast<QChildEvent*>(event)->child());
        // Other children, such as the notice's own label, fail the cast, and an editor that
        // already has a validator keeps it.
        if (editor && !editor->validator()) {
            // The editor edits the current cell.
            const int column = m_view->currentIndex().column();
            // The validator is a child of the editor and is deleted with it. The column is
            // captured by value, so the rules stay those of the cell being edited even if the
            // current cell moves on.
            editor->setValidator(new RuleValidator(
                editor, [this, column] { return m_kindOf(column); }, m_display == Escaped,
                [this, editor](const QString& reason) { refuse(editor, reason); }));
            // The notice goes with the editor it speaks of (an earlier editor is deleted later).
            connect(editor, &QObject::destroyed, this, [this, editor] {
                // While a new editor is already open, the late end of the old one must not hide
                // the new one's notice. The pointer is compared here, not followed.
                if (m_noticeFor == editor)
                    m_notice->hide();
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

void CellTextGuard::refuse(QLineEdit* editor, const QString& reason)
{
    // Recorded so that the end of this editor, and not of another, hides the notice.
    m_noticeFor = editor;
    m_notice->show(QRect(editor->mapTo(m_view->viewport(), QPoint(0, 0)), editor->size()), reason);
}

// ---- LineTextGuard -------------------------------------------------------------------------------

LineTextGuard::LineTextGuard(QLineEdit* edit, TextRules::Kind kind)
    : QObject(edit), m_notice(new RefusalNotice(edit->window()))
{
    // The notice's label was given the window the edit had at construction, while the position is
    // worked out against its window at the time of refusal. The edit must therefore be in its
    // final window before the guard is made.
    edit->setValidator(new RuleValidator(
        edit, [kind] { return kind; }, false,
        [this, edit](const QString& reason) {
            QWidget* host = edit->window();
            m_notice->show(QRect(edit->mapTo(host, QPoint(0, 0)), edit->size()), reason);
        }));
}

QLabel* LineTextGuard::notice() const
{
    return m_notice->label();
}
