#!/usr/bin/env bash
# Installs whichever of the build's Debian packages are missing, and of the
# packages named as arguments (fuzz/run asks for clang).
set -euo pipefail
packages=(
  cmake ninja-build g++        # the build
  libgtest-dev libgmock-dev    # tests
  libbenchmark-dev             # bench/
  nlohmann-json3-dev           # JSON scripts of the test MAPI provider
  clang-format                 # scripts/check-format.sh
  pkg-config                   # finds GMime for provider/store
  libgmime-3.0-dev             # the provider's MIME writer
  shared-mime-info             # the provider's attachment types (GIO's content type guess reads it)
  libtomlplusplus-dev          # the provider's profiles.toml
  python3                      # provider tests read messages back with Python's email package; SMTP server
  msmtp                        # the provider tests' sendmail-compatible transport
  python3-aiosmtpd             # tests/support/smtp_sink.py: the SMTP server msmtp delivers to
  mblaze                       # tests/e2e/: reads the Sent Maildir, extracts the attachments
  mpack                        # tests/e2e/: munpack, where mblaze is missing
  neomutt tmux                 # tests/e2e/: the compose command, run detached
  zenity                       # postern-dialog's windows
  xvfb xdotool imagemagick     # postern-dialog's tests: an X server, key presses, screenshots
  dpkg-dev                     # cpack -G DEB: dpkg-shlibdeps finds the package's dependencies
  lintian                      # tests/install/: the Debian packages are lint-clean
  libglib2.0-dev               # postern-portal: GDBus (gio); also pulled in by GMime
  dbus-daemon                  # tests/portal/, tests/install/: dbus-run-session, a private session bus
  libglib2.0-bin               # tests/install/: gdbus call to the installed postern-portal
  python3-gi                   # tests/portal/: the D-Bus client of the portal's tests (Gio)
  xdg-desktop-portal           # tests/portal/: the frontend an application's ComposeEmail goes through
  sylpheed                     # provider compose test: a real mail program's compose window (small, GTK 2)
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
