/*
 * Edits one server profile: accepted edits are copied into m_draft, or m_password for the
 * password, and saving and connecting read those copies, not the widgets. fillFields() goes the
 * other way, from the draft to the widgets. updateState() derives from the draft, m_portValid and
 * the model which rows show and which buttons work, and has the route under the host refreshed.
 * saveDraft() serves both buttons and hands profile and password to TabModel, asking first when a
 * new profile would duplicate a saved one.
 */
#include "ProfileForm.h"

#include "Platform/FilePanels.h"
#include "Stores/AppModel.h"
#include "Stores/TabModel.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

ProfileForm::ProfileForm(TabModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("profileForm"));

    auto *title = new QLabel(QStringLiteral("Conexión SFTP"), this);
    title->setObjectName(QStringLiteral("profileFormTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto *subtitle = new QLabel(
        QStringLiteral("Guarda tus servidores y transfiere archivos mediante SSH."), this);
    subtitle->setObjectName(QStringLiteral("profileFormSubtitle"));
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    auto *header = new QVBoxLayout;
    header->setSpacing(5);
    header->addWidget(title);
    header->addWidget(subtitle);

    // Rows 2 and 4 are not given to addField(): they hold the route and the port error. Creation
    // order matters too, since Qt's default Tab order follows it.
    m_grid = new QGridLayout;
    m_grid->setHorizontalSpacing(12);
    m_grid->setVerticalSpacing(6);
    m_name = addField(QStringLiteral("Nombre"), "nameField", QStringLiteral("Mi servidor"), 0);
    m_name->setMinimumWidth(320);
    m_host =
        addField(QStringLiteral("Servidor"), "hostField", QStringLiteral("sftp.ejemplo.com"), 1);
    // What ~/.ssh/config makes of the host, right under it.
    m_route = new QLabel(this);
    m_route->setObjectName(QStringLiteral("configRouteLabel"));
    m_route->setWordWrap(true);
    m_route->setTextFormat(Qt::PlainText);
    m_route->setForegroundRole(QPalette::PlaceholderText);
    m_grid->addWidget(m_route, 2, 1);
    m_port = addField(QStringLiteral("Puerto"), "portField", QStringLiteral("22"), 3);
    m_authentication = new QComboBox(this);
    m_authentication->setObjectName(QStringLiteral("authenticationField"));
    m_authentication->setAccessibleName(QStringLiteral("Autenticación"));
    // The order counts: index 0 is the password and index 1 the key, both for the activated
    // handler and for fillFields().
    m_authentication->addItem(QStringLiteral("Contraseña"));
    m_authentication->addItem(QStringLiteral("Clave SSH"));
    auto *authenticationLabel = new QLabel(QStringLiteral("Autenticación"), this);
    authenticationLabel->setObjectName(QStringLiteral("authenticationFieldLabel"));
    authenticationLabel->setBuddy(m_authentication);
    m_grid->addWidget(authenticationLabel, 5, 0, Qt::AlignRight | Qt::AlignVCenter);
    m_grid->addWidget(m_authentication, 5, 1);
    m_username = addField(QStringLiteral("Usuario"), "usernameField", QStringLiteral("usuario"), 6);
    m_passwordField =
        addField(QStringLiteral("Contraseña"), "passwordField", QStringLiteral("Contraseña"), 7);
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_keyFile = addField(QStringLiteral("Archivo de clave"), "keyFileField",
                         QStringLiteral("El agente SSH o las claves de ~/.ssh"), 8);
    m_chooseKey = new QPushButton(QStringLiteral("Elegir…"), this);
    m_chooseKey->setObjectName(QStringLiteral("chooseKeyFileButton"));
    m_chooseKey->setAccessibleName(QStringLiteral("Elegir archivo de clave"));
    m_chooseKey->setAutoDefault(false);
    m_grid->addWidget(m_chooseKey, 8, 2);
    m_jumpHost = addField(QStringLiteral("Servidor intermedio"), "jumpHostField",
                          QStringLiteral("Ninguno (o usuario@bastion:22)"), 9);
    m_initialPath =
        addField(QStringLiteral("Carpeta inicial"), "initialPathField", QStringLiteral("/"), 10);
    m_grid->setColumnStretch(1, 1);

    auto *note = new QLabel(QStringLiteral("La contraseña se guarda en el llavero del escritorio "
                                           "(Secret Service). La conexión usa SFTP sobre SSH."),
                            this);
    note->setObjectName(QStringLiteral("keychainNote"));
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    QFont small = note->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    note->setFont(small);

    m_portError = new QLabel(QStringLiteral("El puerto debe ser un número entre 1 y 65535."), this);
    m_portError->setObjectName(QStringLiteral("portError"));
    {
        QPalette warning = m_portError->palette();
        warning.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
        m_portError->setPalette(warning);
    }
    m_portError->hide();
    m_grid->addWidget(m_portError, 4, 1); // right under the port

    m_save = new QPushButton(QStringLiteral("Guardar"), this);
    QPushButton *save = m_save;
    save->setObjectName(QStringLiteral("saveButton"));
    save->setAccessibleName(save->text());
    save->setAutoDefault(false);
    connect(save, &QPushButton::clicked, this, [this] { saveDraft(false); });

    m_spinner = new QProgressBar(this);
    m_spinner->setObjectName(QStringLiteral("connectingIndicator"));
    m_spinner->setAccessibleName(QStringLiteral("Conectando"));
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(60, 12);

    m_connect = new QPushButton(QStringLiteral("Conectar"), this);
    m_connect->setObjectName(QStringLiteral("connectButton"));
    m_connect->setAccessibleName(m_connect->text());
    m_connect->setDefault(true);
    connect(m_connect, &QPushButton::clicked, this, [this] { saveDraft(true); });

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(save);
    buttons->addStretch();
    buttons->addWidget(m_spinner);
    buttons->addWidget(m_connect);

    m_status = new QLabel(m_model.status(), this);
    m_status->setObjectName(QStringLiteral("connectionStatus"));
    m_status->setForegroundRole(QPalette::PlaceholderText);
    m_status->setWordWrap(true);

    auto *stack = new QVBoxLayout;
    stack->setSpacing(12);
    stack->addLayout(header);
    stack->addLayout(m_grid);
    stack->addWidget(note);
    stack->addLayout(buttons);
    stack->addWidget(m_status);
    stack->addStretch();

    // At most 640 wide, kept at the leading edge of the column.
    auto *frame = new QWidget(this);
    frame->setObjectName(QStringLiteral("profileFormFrame"));
    frame->setMaximumWidth(640);
    frame->setLayout(stack);
    stack->setContentsMargins(30, 18, 30, 18);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    outer->addStretch();

    // The handlers listen to textEdited, which setText() does not emit, so fillFields() can write
    // the fields without the values coming back as edits. The name needs no updateState(), since
    // nothing there depends on it.
    connect(m_name, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_draft.name = text; });
    connect(m_host, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_draft.host = text;
        updateState();
    });
    connect(m_jumpHost, &QLineEdit::textEdited, this, [this](const QString &text) {
        // Trimmed, unlike the host and the username, so a field holding just blanks counts as
        // empty.
        m_draft.jumpHost = text.trimmed();
        updateState();
    });
    connect(m_port, &QLineEdit::textEdited, this, [this](const QString &text) {
        // Read back the way it is shown: the user's locale, digit groups included. Anything
        // else is shown as wrong and neither saves nor connects: the last good value is never
        // used in its place.
        bool ok = false;
        // Written as every SSH tool writes a port; a grouped entry is still taken.
        int port = text.trimmed().toInt(&ok);
        // The second reading takes grouped digits: with a German locale "2.222" fails the plain
        // toInt() and is read as 2222.
        if (!ok)
            port = QLocale().toInt(text.trimmed(), &ok);
        // 70000 is a number but out of range, and "22a" or an empty field is none; each clears
        // m_portValid and leaves m_draft.port as it was.
        m_portValid = ok && port >= 1 && port <= 65535;
        if (m_portValid)
            m_draft.port = port;
        updateState();
    });
    // Rewrites an accepted entry in plain digits, so " 0022" becomes "22". A rejected one stays as
    // typed, for the user to correct.
    connect(m_port, &QLineEdit::editingFinished, this, [this] {
        if (m_portValid)
            m_port->setText(QString::number(m_draft.port));
    });
    connect(m_username, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_draft.username = text;
        updateState();
    });
    connect(m_passwordField, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_password = text;
        updateState();
    });
    connect(m_initialPath, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_draft.initialPath = text; });
    // activated fires for a choice made by the user, not for setCurrentIndex(), so fillFields()
    // does not end up here.
    connect(m_authentication, &QComboBox::activated, this, [this](int index) {
        m_draft.authentication = index == 1 ? ServerProfile::Authentication::key
                                            : ServerProfile::Authentication::password;
        updateState();
    });
    connect(m_keyFile, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_draft.keyFile = text; });
    connect(m_chooseKey, &QPushButton::clicked, this, &ProfileForm::chooseKeyFile);
    // Return in any field presses "Conectar", the form's default button.
    for (QLineEdit *field : {m_name, m_host, m_port, m_username, m_passwordField, m_keyFile,
                             m_jumpHost, m_initialPath})
        connect(field, &QLineEdit::returnPressed, this, [this] {
            if (m_connect->isEnabled())
                m_connect->click();
        });

    connect(&m_model, &TabModel::statusChanged, this,
            [this] { m_status->setText(m_model.status()); });
    connect(&m_model, &TabModel::connectionStateChanged, this, &ProfileForm::updateState);
    connect(&m_model, &TabModel::activityChanged, this, &ProfileForm::updateState);
    fillFields();
    updateState();
}

// Puts the caption in column 0 and the field in column 1, so m_grid must exist before the first
// call. The caption is not returned: updateState() finds it again by its row.
QLineEdit *ProfileForm::addField(const QString &label, const char *objectName,
                                 const QString &placeholder, int row)
{
    auto *field = new QLineEdit(this);
    field->setObjectName(QString::fromLatin1(objectName));
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(label);
    auto *caption = new QLabel(label, this);
    caption->setObjectName(QString::fromLatin1(objectName) + QStringLiteral("Label"));
    caption->setBuddy(field);
    m_grid->addWidget(caption, row, 0, Qt::AlignRight | Qt::AlignVCenter);
    m_grid->addWidget(field, row, 1);
    return field;
}

// Replaces the draft as a whole, dropping what was typed before. The id comes along although no
// field shows it; saveDraft() needs it to tell a changed profile from a new one.
void ProfileForm::setDraft(const ServerProfile &draft, const QString &password)
{
    m_draft = draft;
    m_password = password;
    fillFields();
    updateState();
}

// The draft's port is written over whatever text was there, so an earlier rejected entry is gone
// and m_portValid becomes true. Callers run updateState() afterwards, because the setters used
// here do not trigger it.
void ProfileForm::fillFields()
{
    m_portValid = true;
    m_name->setText(m_draft.name);
    m_host->setText(m_draft.host);
    m_port->setText(QString::number(m_draft.port));
    m_username->setText(m_draft.username);
    m_passwordField->setText(m_password);
    m_authentication->setCurrentIndex(
        m_draft.authentication == ServerProfile::Authentication::key ? 1 : 0);
    m_keyFile->setText(m_draft.keyFile);
    m_jumpHost->setText(m_draft.jumpHost);
    m_initialPath->setText(m_draft.initialPath);
}

// Recomputes everything from the current values, so it can run after any change. Code that alters
// the password, m_portValid or the draft's host, port, username, jump host or authentication must
// call it, or the buttons and the route go stale.
void ProfileForm::updateState()
{
    const bool connecting = m_model.connectionState().isConnecting();
    m_spinner->setVisible(connecting);
    m_portError->setVisible(!m_portValid);
    m_port->setProperty("invalid", !m_portValid);
    m_port->setAccessibleDescription(m_portValid ? QString() : m_portError->text());
    m_save->setEnabled(m_portValid);
    // A key profile logs in without a password: the agent or the key file does.
    const bool keys = m_draft.authentication == ServerProfile::Authentication::key;
    // Hiding a field leaves its caption standing, so the caption is fetched from the grid. Rows 7
    // and 8 repeat the numbers given to addField() in the constructor; an empty cell would yield a
    // null item and crash here.
    for (QWidget *passwordRow :
         {static_cast<QWidget *>(m_passwordField), m_grid->itemAtPosition(7, 0)->widget()})
        passwordRow->setVisible(!keys);
    for (QWidget *keyRow : {static_cast<QWidget *>(m_keyFile), static_cast<QWidget *>(m_chooseKey),
                            m_grid->itemAtPosition(8, 0)->widget()})
        keyRow->setVisible(keys);
    askRoute();
    // Exactly empty, without trimming: a blank is a character the user typed.
    m_connect->setEnabled(m_portValid && !m_draft.host.isEmpty() && !m_draft.username.isEmpty() &&
                          (keys || !m_password.isEmpty()) && !m_model.isBusy());
}

// Asks only when the host, port, username or jump host differ from the last question. Without the
// newline between them, user "ab" with jump host "c" and user "a" with jump host "bc" would look
// the same.
void ProfileForm::askRoute()
{
    const QString asked =
        QStringList{m_draft.host, QString::number(m_draft.port), m_draft.username, m_draft.jumpHost}
            .join(u'\n');
    if (asked == m_routeAsked)
        return;
    m_routeAsked = asked;
    // Numbers the questions so a slow answer cannot overwrite a newer one: if question 4 for "web"
    // ends after question 5 for "web1", the numbers differ and its text is dropped.
    const int serial = ++m_routeSerial;
    QFuture<QString> route = m_model.configuredRoute(m_draft);
    if (route.isFinished())
        return showRoute(route.result());
    // A Match exec of the configuration is running meanwhile, off this thread.
    route.then(this, [this, serial](const QString &text) {
        // With the form as context, this runs on the form's thread and not after its destruction.
        if (serial == m_routeSerial)
            showRoute(text);
    });
}

// An empty route hides the row. The host's accessible description is taken from the label, so it
// is emptied along with it.
void ProfileForm::showRoute(const QString &route)
{
    m_route->setText(route.isEmpty() ? QString()
                                     : QStringLiteral("Según ~/.ssh/config: %1").arg(route));
    m_route->setVisible(!route.isEmpty());
    m_host->setAccessibleDescription(m_route->text());
}

void ProfileForm::chooseKeyFile()
{
    // open(), never exec(): the form may go away (a connection succeeding) while it is up.
    auto *dialog = new QFileDialog(this, QStringLiteral("Seleccionar archivo de clave"),
                                   QDir::homePath() + QStringLiteral("/.ssh"));
    dialog->setObjectName(QStringLiteral("keyFileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &file) {
        // setText() emits no textEdited, so the draft has to be set by hand.
        m_draft.keyFile = file;
        m_keyFile->setText(file);
    });
    dialog->open();
}

// A profile already saved under its id, or one that matches no other row, goes straight on; a new
// one that matches asks first, and the answer given to go() decides whether it is saved.
// "Conectar" connects with either answer.
void ProfileForm::saveDraft(bool thenConnect)
{
    if (!m_portValid)
        return;
    // Copied, because the question may be answered later, when the fields have changed or the form
    // is gone; go() works on what was there at the press.
    const ServerProfile profile = m_draft;
    const QString password = m_password;
    QPointer<ProfileForm> form(this);
    const auto go = [form, profile, password, thenConnect](bool save) {
        // The answer may come once the screen has gone (the tab connected meanwhile).
        if (!form)
            return;
        if (save)
            form->m_model.save(profile, password);
        // "Conectar" connects whatever the save reported, or without saving a second copy.
        if (thenConnect)
            form->m_model.connect(profile, password);
    };
    // Another row with the same host (names are not case-sensitive), port and user would be a
    // second, identical row of the list.
    const QList<ServerProfile> &saved = m_model.profiles();
    // The profile's own id is skipped, so it does not count as its own duplicate. sftp.ejemplo.com
    // and SFTP.ejemplo.com match when port and user agree, but "ana" and "Ana" are different
    // users.
    const auto same = std::find_if(saved.begin(), saved.end(), [&](const ServerProfile &other) {
        return other.id != profile.id && other.port == profile.port &&
               other.username == profile.username &&
               other.host.compare(profile.host, Qt::CaseInsensitive) == 0;
    });
    const bool isNew = std::none_of(saved.begin(), saved.end(), [&](const ServerProfile &other) {
        return other.id == profile.id;
    });
    // A profile that is already in the list is saved without the question, even when it now equals
    // another row.
    if (!isNew || same == saved.end())
        return go(true);
    m_model.app().dependencies().panels.confirmDuplicateServer(
        same->name.isEmpty() ? same->host : same->name,
        QStringLiteral("%1@%2:%3").arg(same->username, same->host).arg(same->port), go);
}
