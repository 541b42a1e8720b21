# Installs the Debian packages named, where missing. Sourced by the other scripts.
install_missing() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || {
      echo "Not root, and no sudo here: as root, run apt-get install ${missing[*]}" >&2
      return 1
    }
    sudo="sudo"
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What building the editor needs, for every script that builds it; scdoc writes the manual page.
BUILD_PACKAGES=(g++ cmake ninja-build libasound2-dev libasound2 libacl1-dev libattr1-dev scdoc)

# The Debian package of the sanitizer and libFuzzer runtimes for the installed clang.
clang_runtime_package() {
  echo "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
}

# The generator for a build folder: Ninja for a new one, whatever it was made with otherwise.
generator_for() {
  [ -f "$1/CMakeCache.txt" ] || echo "-G Ninja"
}
