#include "ui/CellTextGuard.h"

#include "link/Codec.h"

#include <QAbstractItemView>
#include <QChildEvent>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>

namespace {

class StorableText : public QValidator
{
public:
    StorableText(CellTextGuard* guard, QLineEdit* editor) : QValidator(editor), m_guard(guard), m_editor(editor) {}

    State validate(QString& input, int&) const override
    {
        const auto reason = Codec::refusalReason(input);
        if (!reason)
            return Acceptable;
        m_guard->refuse(m_editor, *reason);
        return Invalid;
    }

private:
    CellTextGuard* m_guard;
    QLineEdit* m_editor;
};

} // namespace

CellTextGuard::CellTextGuard(QAbstractItemView* view) : QObject(view), m_view(view), m_notice(new QLabel(view))
{
    m_notice->setObjectName(QStringLiteral("lblRefused"));
    m_notice->setStyleSheet(QStringLiteral("QLabel { background: #fff3c4; color: #a00000; border: 1px solid #c08000; "
                                           "padding: 2px 4px; }"));
    m_notice->hide();
    m_hide.setSingleShot(true);
    m_hide.setInterval(5000);
    connect(&m_hide, &QTimer::timeout, m_notice, &QLabel::hide);
    view->viewport()->installEventFilter(this);
}

bool CellTextGuard::eventFilter(QObject* watched, QEvent* event)
{
    // A cell editor is a child of the viewport; once polished it is fully built.
    if (event->type() == QEvent::ChildPolished && watched == m_view->viewport()) {
        auto* editor = qobject_cast<QLineEdit*>(static_cast<QChildEvent*>(event)->child());
        if (editor && !editor->validator()) {
            editor->setValidator(new StorableText(this, editor));
            connect(editor, &QObject::destroyed, m_notice, &QLabel::hide);
        }
    }
    return QObject::eventFilter(watched, event);
}

void CellTextGuard::refuse(QLineEdit* editor, const QString& reason)
{
    m_notice->setText(reason);
    m_notice->adjustSize();
    // Right of the cell; left of it when there is no room.
    const QPoint topRight = editor->mapTo(m_view, editor->rect().topRight());
    QPoint at(topRight.x() + 2, topRight.y());
    if (at.x() + m_notice->width() > m_view->width())
        at.setX(std::max(0, editor->mapTo(m_view, QPoint(0, 0)).x() - m_notice->width() - 2));
    if (at.y() + m_notice->height() > m_view->height())
        at.setY(std::max(0, m_view->height() - m_notice->height()));
    m_notice->move(at);
    m_notice->raise();
    m_notice->show();
    m_hide.start();
}
