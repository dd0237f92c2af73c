// The main pane while signed out: a welcome, one button per offered provider, the last
// sign-in error and the way to ask for access.
import { t } from "../i18n";
import { useFrame } from "../frame/store";
import { isReturningPerson, requestAccess, type Provider } from "./session";
import "./account.css";

function GoogleMark() {
  return (
    <svg class="vantor-provider-mark" viewBox="0 0 24 24" width="18" height="18" aria-hidden="true">
      <path
        d="M21.6 12.2c0-.7-.1-1.4-.2-2H12v3.8h5.4a4.6 4.6 0 0 1-2 3v2.5h3.2c1.9-1.7 3-4.3 3-7.3z"
        fill="#4285f4"
      />
      <path
        d="M12 22c2.7 0 5-.9 6.6-2.5l-3.2-2.5c-.9.6-2 1-3.4 1-2.6 0-4.8-1.8-5.6-4.1H3.1v2.6A10 10 0 0 0 12 22z"
        fill="#34a853"
      />
      <path d="M6.4 13.9a6 6 0 0 1 0-3.8V7.5H3.1a10 10 0 0 0 0 9z" fill="#fbbc05" />
      <path
        d="M12 6c1.5 0 2.8.5 3.8 1.5l2.9-2.9A10 10 0 0 0 3.1 7.5l3.3 2.6C7.2 7.8 9.4 6 12 6z"
        fill="#ea4335"
      />
    </svg>
  );
}

function AppleMark() {
  return (
    <svg class="vantor-provider-mark" viewBox="0 0 24 24" width="18" height="18" aria-hidden="true">
      <path
        fill="currentColor"
        d="M16.4 12.6c0-2.3 1.9-3.4 2-3.5a4.3 4.3 0 0 0-3.4-1.8c-1.4-.2-2.8.8-3.5.8s-1.8-.8-3-.8a4.5 4.5 0 0 0-3.8 2.3c-1.6 2.8-.4 7 1.2 9.3.8 1.1 1.7 2.4 2.9 2.3 1.2 0 1.6-.7 3-.7s1.8.7 3 .7c1.3 0 2-1.1 2.8-2.3.9-1.3 1.2-2.5 1.3-2.6-.1 0-2.5-1-2.5-3.7zM14.1 5.7c.6-.8 1.1-1.9 1-3-.9 0-2.1.6-2.7 1.4-.6.7-1.1 1.8-1 2.9 1 .1 2.1-.5 2.7-1.3z"
      />
    </svg>
  );
}

function providerLabel(provider: Provider): string {
  switch (provider) {
    case "google":
      return t("Continue with Google");
    case "apple":
      return t("Continue with Apple");
    case "email":
      return t("Continue with email");
  }
}

export function SignInScreen() {
  const store = useFrame();
  const status = store.status.value;
  const busy = store.signInBusy.value;
  const error = store.signInError.value;
  const mobile = status?.isMobile === true || store.platform.value.mobile;
  const returning = isReturningPerson(status);
  const offered = (["google", "apple", "email"] as const).filter((p) => status?.providers[p]);

  return (
    <section class="vantor-sign-in" data-vantor-view="sign-in" aria-labelledby="vantor-sign-in-title">
      <h1 id="vantor-sign-in-title" class="vantor-display">
        {returning ? t("Welcome back") : t("Welcome to Vantor Chat")}
      </h1>
      <p class="vantor-sign-in-lead">
        {returning
          ? t("Your team is here. Sign in to pick up where you left off.")
          : t("Sign in to meet your team.")}
      </p>
      {offered.length ? (
        <div class="vantor-sign-in-providers">
          {offered.map((provider) => (
            <button
              key={provider}
              type="button"
              class={`vantor-button vantor-provider vantor-provider-${provider}`}
              disabled={busy}
              onClick={() => void store.signIn(provider)}
            >
              {provider === "google" ? <GoogleMark /> : provider === "apple" ? <AppleMark /> : null}
              <span>{busy ? t("Opening browser…") : providerLabel(provider)}</span>
            </button>
          ))}
        </div>
      ) : (
        <p class="vantor-sign-in-note">
          {t("Sign-in is temporarily unavailable. Please try again shortly.")}
        </p>
      )}
      {mobile ? <p class="vantor-sign-in-note">{t("A browser window opens to finish signing in.")}</p> : null}
      {error ? (
        <p class="vantor-sign-in-error" role="alert">
          {error}
        </p>
      ) : null}
      <div class="vantor-sign-in-access">
        <p>
          {t(
            "New to Vantor? Request access in your browser. We’ll email you when you’re approved; then come back here and sign in.",
          )}
        </p>
        <button
          type="button"
          class="vantor-button vantor-button-link"
          onClick={() => void requestAccess(store)}
        >
          {t("Request access")}
        </button>
        <p>{t("Invited to a workspace? Just sign in.")}</p>
      </div>
      <p class="vantor-sign-in-foot">
        {mobile
          ? t("No password needed. We’ll keep you signed in securely on this device.")
          : t("No password needed. We’ll keep you signed in securely on this computer.")}
      </p>
    </section>
  );
}
