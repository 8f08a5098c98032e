#pragma once

#include <QCoreApplication>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

// What the pages of the configuration dialog share: the names of its choices and the small
// builders of its fields. Only the dialog's own sources include this.
namespace parcelwick::ui::config {

// Translated where it is shown (TFrmConfig::tr).
inline const char *const OAuthSignInTitle = QT_TRANSLATE_NOOP("TFrmConfig", "Logowanie OAuth 2.0");

// The items of the sign-in choice of the SMTP account.
enum SMTPSignIn { SignInPassword = 0, SignInOAuth = 1 };
// The providers the list always holds; a name the file holds besides these is added after them.
constexpr int KnownOAuthProviders = 3;

template <typename T> T *named(T *widget, const QString &name)
{
    widget->setObjectName(name);
    return widget;
}

// A bold centred line: the title of an inner page or the notice of a switched-off channel.
inline QLabel *boldCentred(const QString &text, const QString &name, QWidget *parent)
{
    auto *label = named(new QLabel(text, parent), name);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

inline QLineEdit *edit(const QString &name, QWidget *parent, const QString &placeholder = {})
{
    auto *line = named(new QLineEdit(parent), name);
    line->setPlaceholderText(placeholder);
    return line;
}

inline QLineEdit *maskedEdit(const QString &name, QWidget *parent, const QString &placeholder = {})
{
    QLineEdit *line = edit(name, parent, placeholder);
    line->setEchoMode(QLineEdit::Password);
    return line;
}

inline QFormLayout *fieldForm()
{
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return form;
}

// A row with button at its right end, below the fields.
inline void addButtonRow(QVBoxLayout *layout, QPushButton *button)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button);
    layout->addLayout(row);
}

} // namespace parcelwick::ui::config
