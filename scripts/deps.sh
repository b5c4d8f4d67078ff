# Sourced by the scripts: installs the Debian packages the build, the tests
# and the demo need, when any is missing (apt-get, as root or through sudo).
VANTOR_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev
  libcurl4-openssl-dev libbz2-dev libdeflate-dev libsodium-dev libzstd-dev zlib1g-dev
  libcpp-httplib-dev
  bzip2 lbzip2 pbzip2 zstd minisign curl rsync
  nginx-light tinyproxy xvfb xauth xdotool libx11-dev fonts-dejavu-core
)

vantor_install_packages() {
  local missing=()
  local p
  for p in "${VANTOR_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
