// The Secret Service (org.freedesktop.secrets) through libsecret's synchronous calls. Each
// synchronous call runs its own private main context, so it works on the event-loop thread
// both before the GTK loop starts and from inside it.
#include <fmt/format.h>
#include <libsecret/secret.h>

#include "platform/credential_store.h"

namespace platform {
namespace {

// Store, lookup and clear share this schema, and its name takes part in matching, so renaming it
// or an attribute would leave earlier entries unfindable. The static lifetime keeps the returned
// pointer valid, and the null row ends the attribute list.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "vantor.client.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// libsecret's own errors (locked, no such object) are answers of a running service; anything
// else means the service could not be reached at all.
std::string describe(const GError* error) {
  // Copes with a null error or message, so a failure without details still gives readable text.
  std::string message = error && error->message ? error->message : "unknown failure";
  if (error && error->domain == SECRET_ERROR) return fmt::format("Secret Service: {}", message);
  return fmt::format(
      "Secret Service unavailable ({}); start a Secret Service provider such as a keyring daemon, or set "
      "{}=file to keep credentials in private files instead",
      message, CREDENTIAL_STORE_VARIABLE);
}

// D-Bus carries only valid UTF-8 without NUL characters.
bool is_dbus_text(std::string_view text) {
  // With an explicit length, g_utf8_validate also rejects embedded NULs, so the later c_str()
  // calls can't cut a text short.
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

base::Result<> check_names(std::string_view service, std::string_view account) {
  if (!is_dbus_text(service)) return base::fail("Secret Service: the service name is not UTF-8 text");
  if (!is_dbus_text(account)) return base::fail("Secret Service: the entry name is not UTF-8 text");
  return {};
}

class SecretServiceStore final : public CredentialStore {
 public:
  // Only proves that the service can be reached; whether the entry exists isn't looked at.
  base::Result<> open(std::string_view service, std::string_view account) override {
    TRY(check_names(service, account));
    GError* raw = nullptr;
    SecretService* connection = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
    // Taking ownership right after the call frees the error on every return path; the other
    // methods do the same.
    ErrorPtr error(raw);
    if (!connection) return base::fail(describe(error.get()));
    g_object_unref(connection);
    return {};
  }

  StoreResult<std::string> get(std::string_view service, std::string_view account) override {
    if (auto names = check_names(service, account); !names) {
      return std::unexpected(StoreError{false, names.error().message});
    }
    // The views need not be NUL-terminated, while libsecret takes C strings, hence the owned
    // copies.
    std::string s(service), a(account);
    GError* raw = nullptr;
    // The attributes are name and value pairs ended by a null pointer; their names and types must
    // agree with the schema.
    gchar* secret = secret_password_lookup_sync(credential_schema(), nullptr, &raw, "service", s.c_str(),
                                                "account", a.c_str(), nullptr);
    ErrorPtr error(raw);
    // A null secret comes back both on failure and when nothing matches, so the error has to be
    // tested first.
    if (error) return std::unexpected(StoreError{false, describe(error.get())});
    if (!secret) return std::unexpected(StoreError{true, "no entry"});
    std::string text(secret);
    secret_password_free(secret);  // wipes the copy libsecret held
    return text;
  }

  base::Result<> set(std::string_view service, std::string_view account, std::string_view secret) override {
    TRY(check_names(service, account));
    if (!is_dbus_text(secret)) return base::fail("Secret Service: the secret is not UTF-8 text");
    std::string s(service), a(account), text(secret);
    std::string label = fmt::format("{} {}", service, account);
    GError* raw = nullptr;
    // An item with the same attributes is updated in place, so this serves new and existing
    // entries alike. The label is only for display in keyring tools and takes no part in lookups.
    gboolean stored = secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT,
                                                 label.c_str(), text.c_str(), nullptr, &raw, "service",
                                                 s.c_str(), "account", a.c_str(), nullptr);
    ErrorPtr error(raw);
    std::fill(text.begin(), text.end(), '\0');
    if (!stored) return base::fail(describe(error.get()));
    return {};
  }

  StoreResult<> remove(std::string_view service, std::string_view account) override {
    if (auto names = check_names(service, account); !names) {
      return std::unexpected(StoreError{false, names.error().message});
    }
    std::string s(service), a(account);
    GError* raw = nullptr;
    // FALSE without an error means that nothing matched, which is reported as no entry rather than
    // as a failure.
    gboolean removed = secret_password_clear_sync(credential_schema(), nullptr, &raw, "service", s.c_str(),
                                                  "account", a.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) return std::unexpected(StoreError{false, describe(error.get())});
    if (!removed) return std::unexpected(StoreError{true, "no entry"});
    return {};
  }

  std::string_view kind() const override { return "secret-service"; }
};

}  // namespace

// Doesn't contact the service; that first happens when a method such as open is called.
std::shared_ptr<CredentialStore> make_secret_service_store() {
  return std::make_shared<SecretServiceStore>();
}

}  // namespace platform
