#!/usr/bin/env bash
# The tessaline network library: container bridges with NAT, container addresses and published
# ports. Installed as /opt/tessaline/lib/network.sh (owned by root, mode 0755); run as root.
#
#   network.sh setup <bridge>
#       Bridge tessbrN gets 10.89.N.1/24 (N from 0 to 255), IP forwarding is turned on and
#       traffic from 10.89.N.0/24 leaving the bridge is masqueraded. Running it again changes
#       nothing.
#   network.sh status
#       Bridges, container addresses, the host's interfaces and the NAT rules, for people.
#   network.sh attach <machine> <address> <wait-seconds> <bridge> [proto:host-port:container-port ...]
#       Called by a container unit once its container runs (systemd-nspawn --network-bridge made
#       the container's interface host0 and put its peer on the bridge). Gives host0 <address>
#       (a free one of the bridge's subnet when empty) and a default route through the gateway,
#       and publishes each port: connections to any local address of the host on host-port are
#       forwarded to the container's port. Waits up to <wait-seconds> for the container to appear.
#   network.sh detach <machine>
#       Called when the container has stopped: its published ports and its address are released.
#       Nothing to release is not an error.
#
# State: /var/run/tess/network.json, an object with "bridges" (per bridge: "subnet", "gateway")
# and "containers" (per machine: "bridge", "address", "interface", "ports"). It is rewritten
# whole (a temporary file renamed over it) from the records in /var/run/tess/network.d, always
# under the lock /var/run/tess/network.lock, so two attaches at once never get the same address.
# NAT rules live in the nftables table "ip tessaline", each tagged with a comment naming the
# bridge or the container it belongs to.
set -euo pipefail
umask 022

state_dir=${TESS_NETWORK_STATE_DIR:-/var/run/tess}
state_file=$state_dir/network.json
records=$state_dir/network.d
table=(ip tessaline)

die() {
  echo "network: $*" >&2
  exit 1
}

usage() {
  cat >&2 <<'EOF'
usage: network.sh setup <bridge>
       network.sh status
       network.sh attach <machine> <address> <wait-seconds> <bridge> [proto:host-port:container-port ...]
       network.sh detach <machine>
EOF
  exit 2
}

# --- names and numbers ---------------------------------------------------------------------------

# The N of "tessbrN" (0 to 255, no leading zeros), or a failure.
bridge_number() {
  local name=$1
  [[ $name =~ ^tessbr(0|[1-9][0-9]{0,2})$ ]] || return 1
  local n=${BASH_REMATCH[1]}
  ((n <= 255)) || return 1
  echo "$n"
}

check_bridge_name() {
  bridge_number "$1" >/dev/null ||
    die "invalid bridge name \"$1\": bridges are named tessbrN with N from 0 to 255"
}

# Machine names as systemd-nspawn accepts them; they go into file names and rule comments.
check_machine_name() {
  [[ $1 =~ ^[A-Za-z0-9][A-Za-z0-9_.-]{0,63}$ ]] || die "invalid machine name \"$1\""
}

# proto:host-port:container-port with proto tcp or udp (any letter case) and ports up to 65535;
# host port 0 means the port is not published.
check_port() {
  [[ ${1,,} =~ ^(tcp|udp):(0|[1-9][0-9]{0,4}):([1-9][0-9]{0,4})$ ]] ||
    die "invalid port \"$1\": want tcp|udp:host-port:container-port"
  ((BASH_REMATCH[2] <= 65535 && BASH_REMATCH[3] <= 65535)) || die "invalid port \"$1\": port above 65535"
}

# --- state ---------------------------------------------------------------------------------------

# Serialises every change of the state and of the rules; released when the script ends.
take_lock() {
  mkdir -p "$records/bridges" "$records/containers"
  exec 9>"$state_dir/network.lock"
  flock -w 60 9 || die "another network change holds $state_dir/network.lock"
}

# One value of a record file (KEY=VALUE lines); empty when missing.
record_value() {
  local file=$1 key=$2 k v
  [ -f "$file" ] || return 0
  while IFS='=' read -r k v; do
    if [ "$k" = "$key" ]; then
      printf '%s' "$v"
      return 0
    fi
  done <"$file"
}

# Writes a record file whole: a temporary file beside it, renamed over it.
write_record() {
  local file=$1 tmp
  shift
  tmp=$(mktemp "${file%/*}/.record.XXXXXX")
  printf '%s\n' "$@" >"$tmp"
  mv -f "$tmp" "$file"
}

json_string() {
  local s=${1//\\/\\\\}
  s=${s//\"/\\\"}
  printf '"%s"' "$s"
}

# network.json from the records, written atomically. Keys in sorted order.
write_state() {
  local tmp first file name ports port p
  tmp=$(mktemp "$state_dir/.network.json.XXXXXX")
  {
    printf '{\n  "bridges": {'
    first=1
    for file in $(find "$records/bridges" -maxdepth 1 -type f ! -name '.*' -printf '%f\n' | LC_ALL=C sort); do
      name=$file
      file=$records/bridges/$name
      ((first)) && printf '\n' || printf ',\n'
      first=0
      printf '    %s: {\n      "gateway": %s,\n      "subnet": %s\n    }' "$(json_string "$name")" \
        "$(json_string "$(record_value "$file" gateway)")" "$(json_string "$(record_value "$file" subnet)")"
    done
    ((first)) && printf '},\n' || printf '\n  },\n'
    printf '  "containers": {'
    first=1
    for file in $(find "$records/containers" -maxdepth 1 -type f ! -name '.*' -printf '%f\n' | LC_ALL=C sort); do
      name=$file
      file=$records/containers/$name
      ((first)) && printf '\n' || printf ',\n'
      first=0
      ports=""
      for port in $(record_value "$file" ports); do
        p=$(json_string "$port")
        ports=${ports:+$ports, }$p
      done
      printf '    %s: {\n      "address": %s,\n      "bridge": %s,\n      "interface": %s,\n      "ports": [%s]\n    }' \
        "$(json_string "$name")" "$(json_string "$(record_value "$file" address)")" \
        "$(json_string "$(record_value "$file" bridge)")" "$(json_string "$(record_value "$file" interface)")" \
        "$ports"
    done
    ((first)) && printf '}\n' || printf '\n  }\n'
    printf '}\n'
  } >"$tmp"
  chmod 0644 "$tmp"
  mv -f "$tmp" "$state_file"
}

# --- nftables ------------------------------------------------------------------------------------

# The table and its chains, made in one transaction when missing.
ensure_table() {
  nft -f - <<EOF
add table ${table[*]}
add chain ${table[*]} prerouting { type nat hook prerouting priority dstnat; policy accept; }
add chain ${table[*]} output { type nat hook output priority -100; policy accept; }
add chain ${table[*]} postrouting { type nat hook postrouting priority srcnat; policy accept; }
EOF
}

# Whether `chain` holds a rule with exactly this comment.
has_rule() {
  local chain=$1 comment=$2 rules
  rules=$(nft list chain "${table[@]}" "$chain" 2>/dev/null) || return 1
  grep -qF "comment \"$comment\"" <<<"$rules"
}

# Deletes every rule of the table with this comment, in one transaction.
delete_rules() {
  local comment=$1 listing batch
  listing=$(nft -a list table "${table[@]}" 2>/dev/null) || return 0
  batch=$(awk -v tail="comment \"$comment\" # handle " -v table="${table[*]}" '
    $1 == "chain" { chain = $2 }
    index($0, tail) {
      handle = substr($0, index($0, tail) + length(tail))
      if (handle ~ /^[0-9]+$/) print "delete rule " table " " chain " handle " handle
    }' <<<"$listing")
  [ -z "$batch" ] || nft -f - <<<"$batch"
}

# --- verbs ---------------------------------------------------------------------------------------

cmd_setup() {
  [ $# -eq 1 ] || usage
  local bridge=$1 n subnet gateway
  check_bridge_name "$bridge"
  n=$(bridge_number "$bridge")
  subnet=10.89.$n.0/24
  gateway=10.89.$n.1
  take_lock

  local link addresses
  if link=$(ip -d link show dev "$bridge" 2>/dev/null); then
    grep -qw bridge <<<"$link" || die "$bridge exists and is not a bridge"
  else
    ip link add name "$bridge" type bridge
  fi
  addresses=$(ip -4 -o addr show dev "$bridge")
  grep -qF " $gateway/24 " <<<"$addresses" || ip addr add "$gateway/24" dev "$bridge"
  ip link set dev "$bridge" up

  [ "$(cat /proc/sys/net/ipv4/ip_forward)" = 1 ] || echo 1 >/proc/sys/net/ipv4/ip_forward

  ensure_table
  # Leaving the subnet: the host's address. Back into it after a published port was forwarded
  # (a container using another's published port): the gateway's, so that the answer comes back.
  has_rule postrouting "$bridge masquerade" ||
    nft add rule "${table[@]}" postrouting ip saddr "$subnet" ip daddr != "$subnet" masquerade comment "\"$bridge masquerade\""
  has_rule postrouting "$bridge hairpin" ||
    nft add rule "${table[@]}" postrouting ip saddr "$subnet" ip daddr "$subnet" ct status dnat masquerade comment "\"$bridge hairpin\""

  if [ "$(record_value "$records/bridges/$bridge" subnet)" != "$subnet" ] ||
    [ "$(record_value "$records/bridges/$bridge" gateway)" != "$gateway" ] || [ ! -f "$state_file" ]; then
    write_record "$records/bridges/$bridge" "subnet=$subnet" "gateway=$gateway"
    write_state
  fi
  echo "Bridge $bridge ready: $gateway/24, NAT for $subnet"
}

# The PID of the container's init as this host sees it, once it has a network namespace of its
# own with the interface host0; fails after `wait` seconds.
container_leader() {
  local machine=$1 wait=$2 deadline pid main child ns
  deadline=$((SECONDS + wait))
  while :; do
    pid=$(machinectl show --property=Leader --value "$machine" 2>/dev/null || true)
    if [ -z "$pid" ] || [ "$pid" = 0 ]; then
      # Not registered with systemd-machined: the child of the unit's systemd-nspawn that lives
      # in another network namespace.
      pid=""
      main=${MAINPID:-$(systemctl show --property=MainPID --value "$machine.service" 2>/dev/null || true)}
      if [ -n "$main" ] && [ "$main" != 0 ] && [ -r "/proc/$main/ns/net" ]; then
        ns=$(readlink "/proc/$main/ns/net")
        for child in $(cat /proc/"$main"/task/*/children 2>/dev/null); do
          if [ "$(readlink "/proc/$child/ns/net" 2>/dev/null)" != "$ns" ]; then
            pid=$child
            break
          fi
        done
      fi
    fi
    if [ -n "$pid" ] && nsenter -t "$pid" -n ip link show dev host0 >/dev/null 2>&1; then
      echo "$pid"
      return 0
    fi
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# The host's end of the container's host0 (its veth peer).
host_interface() {
  local pid=$1 peer
  peer=$(nsenter -t "$pid" -n ip -o link show dev host0 | sed -n 's/^[0-9]*: host0@if\([0-9]*\):.*/\1/p')
  [ -n "$peer" ] || return 0
  ip -o link show | sed -n "s/^$peer: \([^:@]*\)[:@].*/\1/p"
}

# Releases what a machine holds: its rules and its record. Needs the lock.
release() {
  local machine=$1
  delete_rules "container $machine"
  rm -f "$records/containers/$machine"
}

cmd_attach() {
  [ $# -ge 4 ] || usage
  local machine=$1 address=$2 wait=$3 bridge=$4
  shift 4
  local ports=() n subnet_prefix gateway port pid interface used candidate file i
  check_machine_name "$machine"
  check_bridge_name "$bridge"
  [[ $wait =~ ^[0-9]{1,4}$ ]] || die "invalid wait \"$wait\": want a number of seconds"
  for port; do
    check_port "$port"
    [[ ${port,,} == *:0:* ]] || ports+=("${port,,}")
  done
  n=$(bridge_number "$bridge")
  subnet_prefix=10.89.$n
  gateway=$subnet_prefix.1
  if [ -n "$address" ]; then
    # 2 to 254, written without leading zeros (which would name the same address twice).
    [[ $address =~ ^10\.89\.$n\.([2-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-4])$ ]] ||
      die "address $address is not a container address of $bridge ($subnet_prefix.2 to $subnet_prefix.254)"
  fi
  ip link show dev "$bridge" >/dev/null 2>&1 || die "bridge $bridge is not set up (run: tessaline network setup $bridge)"

  pid=$(container_leader "$machine" "$wait") ||
    die "container $machine did not appear with an interface host0 within $wait s"

  take_lock
  release "$machine"
  if [ -z "$address" ]; then
    used=" "
    for file in "$records"/containers/*; do
      [ -f "$file" ] || continue
      [ "$(record_value "$file" bridge)" = "$bridge" ] && used+="$(record_value "$file" address) "
    done
    for ((i = 2; i <= 254; i++)); do
      candidate=$subnet_prefix.$i
      if [[ $used != *" $candidate "* ]]; then
        address=$candidate
        break
      fi
    done
    [ -n "$address" ] || die "no free address left on $bridge"
  else
    for file in "$records"/containers/*; do
      [ -f "$file" ] || continue
      [ "$(record_value "$file" address)" = "$address" ] && die "address $address is taken by $(basename "$file")"
    done
  fi
  interface=$(host_interface "$pid")

  # The record first: a failure below still leaves something detach can undo.
  write_record "$records/containers/$machine" "bridge=$bridge" "address=$address" \
    "interface=$interface" "ports=${ports[*]}"
  write_state

  if ! nsenter -t "$pid" -n sh -c "ip link set dev lo up && ip addr replace $address/24 dev host0 &&
      ip link set dev host0 up && ip route replace default via $gateway dev host0"; then
    release "$machine"
    write_state
    die "cannot configure the network of $machine"
  fi
  ensure_table
  # Every port in one transaction: all of them are published or none.
  local batch="" proto host_port container_port
  for port in "${ports[@]}"; do
    IFS=: read -r proto host_port container_port <<<"$port"
    batch+="add rule ${table[*]} prerouting fib daddr type local $proto dport $host_port"
    batch+=" dnat to $address:$container_port comment \"container $machine\""$'\n'
    # From the host itself: not to 127.0.0.0/8, whose packets may not leave the loopback device
    # (a connection there would hang instead of being refused).
    batch+="add rule ${table[*]} output fib daddr type local ip daddr != 127.0.0.0/8 $proto"
    batch+=" dport $host_port dnat to $address:$container_port comment \"container $machine\""$'\n'
  done
  if [ -n "$batch" ] && ! nft -f - <<<"$batch"; then
    release "$machine"
    write_state
    die "cannot publish the ports of $machine"
  fi
  echo "Attached $machine to $bridge as $address${ports[*]:+ (ports ${ports[*]})}"
}

cmd_detach() {
  [ $# -eq 1 ] || usage
  local machine=$1
  check_machine_name "$machine"
  take_lock
  if [ -f "$records/containers/$machine" ] || has_rule prerouting "container $machine" ||
    has_rule output "container $machine"; then
    release "$machine"
    write_state
    echo "Detached $machine"
  fi
}

cmd_status() {
  [ $# -eq 0 ] || usage
  local file name
  echo "Bridges:"
  for file in "$records"/bridges/*; do
    [ -f "$file" ] || continue
    name=$(basename "$file")
    printf '  %-10s %-16s gateway %-12s %s\n' "$name" "$(record_value "$file" subnet)" \
      "$(record_value "$file" gateway)" \
      "$(ip -br link show dev "$name" 2>/dev/null | awk '{print $2}' || true)"
  done
  echo
  echo "Containers:"
  for file in "$records"/containers/*; do
    [ -f "$file" ] || continue
    name=$(basename "$file")
    printf '  %-32s %-12s %-8s %s\n' "$name" "$(record_value "$file" address)" \
      "$(record_value "$file" bridge)" "$(record_value "$file" ports)"
  done
  echo
  echo "Host interfaces:"
  ip -br addr show | sed 's/^/  /'
  echo
  echo "NAT rules:"
  if nft list table "${table[@]}" >/dev/null 2>&1; then
    nft list table "${table[@]}" | sed 's/^/  /'
  else
    echo "  (none)"
  fi
}

[ $# -ge 1 ] || usage
verb=$1
shift
case $verb in
  setup) cmd_setup "$@" ;;
  status) cmd_status "$@" ;;
  attach) cmd_attach "$@" ;;
  detach) cmd_detach "$@" ;;
  *) usage ;;
esac
