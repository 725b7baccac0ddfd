/*
 * Keeps secrets in the desktop's Secret Service through libsecret, each found by its pair of
 * service and account. Storing, looking up and removing take the same path: open the service,
 * build the attributes, make one synchronous call that blocks the calling thread. Only storing
 * reports why it failed; a lookup just answers nothing and a removal stays silent. The C objects
 * sit in unique_ptrs with matching deleters, so early returns release them too.
 */
#include "LibsecretBackend.h"

#include "Stores/KeychainError.h"

// GLib's headers name a struct member "signals", which Qt defines as a keyword macro; they
// also use C idioms that our warnings reject.
#undef signals
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wpedantic"
#include <libsecret/secret.h>
#pragma GCC diagnostic pop

#include <memory>

namespace {

// unique_ptr skips its deleter for a null pointer, so these deleters only see real objects.
struct GErrorFree
{
    void operator()(GError *error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref
{
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;

// A SecretValue is not a GObject and has its own reference count, so ObjectUnref would not fit.
struct ValueUnref
{
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

AttributesPtr attributes(const QString &service, const QString &account)
{
    // The table frees its keys and values with g_free, so each one must be a g_strdup copy, the
    // literals included. The toUtf8 temporaries are gone after their statement anyway.
    GHashTable *table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    // Stored items are found by these two names; with other names, existing secrets would no
    // longer match.
    g_hash_table_insert(table, g_strdup("service"), g_strdup(service.toUtf8().constData()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(account.toUtf8().constData()));
    return AttributesPtr(table);
}

bool isMissingService(const GError *error)
{
    // A code has a meaning only within its domain, so the domain is compared first.
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_FILE_NOT_FOUND:
            return true;
        default:
            return false;
        }
    }
    return false;
}

// A cancelled operation counts as locked, so both give the user the same message.
bool isLockedOrDismissed(const GError *error)
{
    return (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) ||
           (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED);
}

Error keychainError(const GError *error, bool whileOpening)
{
    // While opening, every error is told as a missing service, whatever its code. `error` must not
    // be null, as its code is read in each case.
    if (whileOpening || isMissingService(error))
        return KeychainError::make(error->code, KeychainError::noServiceDescription());
    if (isLockedOrDismissed(error))
        return KeychainError::make(error->code, KeychainError::lockedDescription());
    return KeychainError::make(error->code, QString::fromUtf8(error->message));
}

// The session is opened per call: a Secret Service that starts or stops while Quorvel runs
// is then seen as it is now.
ServicePtr openService(ErrorPtr &error)
{
    GError *raw = nullptr;
    // Asking for the session at once makes a failure show up here and not in the call that
    // follows.
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    // Takes ownership of the error; after a success `raw` is null and so is `error`.
    error.reset(raw);
    return ServicePtr(service);
}

} // namespace

Outcome<void> LibsecretBackend::store(const QString &service, const QString &account,
                                      const QByteArray &secret)
{
    ErrorPtr error;
    const ServicePtr secretService = openService(error);
    if (!secretService)
        return keychainError(error.get(), true);

    // The length is given explicitly, so a secret with a zero byte in it is kept whole.
    const ValuePtr value(secret_value_new(secret.constData(), secret.size(), "text/plain"));
    // Store, lookup and clear all pass a null schema, so these attributes alone decide which item
    // is meant.
    const AttributesPtr attrs = attributes(service, account);
    // The label is for people who look into their keyring; no search here uses it.
    const QByteArray label = QStringLiteral("Quorvel: %1").arg(account).toUtf8();
    GError *raw = nullptr;
    // Creating an item with the attributes of an existing one replaces that item's secret, so
    // one profile never ends up with two items.
    const gboolean stored = secret_service_store_sync(secretService.get(), nullptr, attrs.get(),
                                                      SECRET_COLLECTION_DEFAULT, label.constData(),
                                                      value.get(), nullptr, &raw);
    error.reset(raw);
    if (error)
        return keychainError(error.get(), false);
    // False without an error carries no reason, so it is reported as cancelled, with the text for
    // a locked keyring.
    if (!stored)
        return KeychainError::make(G_IO_ERROR_CANCELLED, KeychainError::lockedDescription());
    return {};
}

// Nothing means no service, a failed call or no such item; the caller cannot tell which. A stored
// empty secret still comes back as an empty array.
std::optional<QByteArray> LibsecretBackend::lookup(const QString &service, const QString &account)
{
    ErrorPtr error;
    const ServicePtr secretService = openService(error);
    if (!secretService)
        return std::nullopt;
    const AttributesPtr attrs = attributes(service, account);
    GError *raw = nullptr;
    const ValuePtr value(
        secret_service_lookup_sync(secretService.get(), nullptr, attrs.get(), nullptr, &raw));
    error.reset(raw);
    if (error || !value)
        return std::nullopt;
    gsize length = 0;
    const gchar *bytes = secret_value_get(value.get(), &length);
    // Copies the bytes, which belong to `value` and go away with it on return.
    return QByteArray(bytes, static_cast<qsizetype>(length));
}

void LibsecretBackend::remove(const QString &service, const QString &account)
{
    ErrorPtr error;
    const ServicePtr secretService = openService(error);
    if (!secretService)
        return;
    const AttributesPtr attrs = attributes(service, account);
    GError *raw = nullptr;
    secret_service_clear_sync(secretService.get(), nullptr, attrs.get(), nullptr, &raw);
    // Takes the error only to free it; its content is not looked at.
    error.reset(raw);
}
