#!/usr/bin/env bash
# The 104 demo: one pelorin-host, two instances of the driver (use NAME), a 104 slave (role 1005)
# listening on a free loopback port and a 104 master (role 104) connected to it. The master reads
# the values written to the slave's tags, a changed value arrives on its own (by read and by
# callback), and a single command is selected and executed end to end. The frames both instances
# traced are printed at the end.
#
#     host/demo/run-demo.sh BUILD_DIR        (./pelorin demo builds first, then runs this)
set -euo pipefail

BUILD="${1:?usage: run-demo.sh BUILD_DIR}"
HOST="$BUILD/bin/pelorin-host"
DRIVER="$BUILD/lib/libpelorin.so"
WORK="$(mktemp -d /tmp/pelorin-demo-XXXXXX)"
trap 'rm -rf "$WORK"' EXIT

# A loopback port nobody listens on now.
PORT="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')"

common() {   # $1 = log file
    cat <<CONF
IO.Type = "Ethernet"
IO.Log.Enable = true
IO.Log.Filename = "$1"
IO.RecoverEnable = true
IO.RecoverPeriodSec = 1
IO.TimeoutMs = 200
IEC.Octets.COT = 2
IEC.Octets.CommonAddress = 2
IEC.Octets.INFOOBJ = 3
IEC.SlavePollTime = 20
IEC.Stations.UseFixedList = 1
IEC.Stations.Count = 1
IEC.Stations(0).N1B1 = 1
IEC.Stations(0).Name = "Substation"
IEC.Stations(0).CommonAddress = 1
CONF
}

{
    echo "# the 104 slave: listens for the master"
    echo "IEC.Protocol = 1005"
    common "$WORK/slave.log"
    echo "IO.Ethernet.AcceptConnection = true"
    echo "IO.Ethernet.ListenIP = \"127.0.0.1\""
    echo "IO.Ethernet.ListenPort = $PORT"
    echo "IEC.CommandHandleMode.SelectExecute = 3   # the slave confirms commands itself"
    echo "IEC.OfflineClass1.EnableBuffering = true  # events written while no master is linked wait"
    echo "IEC.OfflineClass2.EnableBuffering = true"
} > "$WORK/slave.conf"

{
    echo "# the 104 master: connects to the slave"
    echo "IEC.Protocol = 104"
    common "$WORK/master.log"
    echo "IO.Ethernet.MainIP = \"127.0.0.1\""
    echo "IO.Ethernet.MainPort = $PORT"
    echo "IEC.EnableCallbacks = true"
} > "$WORK/master.conf"

cat > "$WORK/demo.txt" <<EOF2
# One host, two driver instances: a 104 slave on port $PORT and a 104 master connected to it.
info
use slave $WORK/slave.conf
start
# Written before any master is connected: kept in the slave's buffers until one is.
write {1}'SP:100' 1
write {1}'MEf:200' 21.5
use master $WORK/master.conf
start
sleep 1500
status
# The master reads what was written to the slave's tags: block reads of one point each, by the
# type the slave sends them as (M_SP_TB_1 30 and M_ME_TF_1 36, with their time tags).
read 1.1.30.100[1]
read 1.1.36.200[1]
# A changed value arrives on its own: by callback, and by the next read.
advise {1}'MEf:200' 7
use slave
write {1}'MEf:200' 23.25
write {1}'SP:100' 0
use master
callbacks 5000 2
sleep 500
read 1.1.30.100[1]
# Select and execute of a single command (C_SC_NA_1), confirmed by the slave.
write {1}'SC:5.Select' 1
write {1}'SC:5.Execute' 1
stop
use slave
stop
use
EOF2

echo "[demo] pelorin-host run demo.txt (slave on 127.0.0.1:$PORT)"
rc=0
"$HOST" --driver "$DRIVER" run "$WORK/demo.txt" || rc=$?

for side in slave master; do
    echo "[demo] frames traced by the $side"
    grep -P ' (FRAMES|IO)\t' "$WORK/$side.log" | grep -v 'RX:  TIMEOUT' | sed "s/^/  [$side] /" || true
done
echo "[demo] exit code $rc"
exit "$rc"
