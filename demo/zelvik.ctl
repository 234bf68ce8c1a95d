; zelvik.ctl - the demo system's control file.
;
; Everything from a ';' to the end of the line is a comment. Keywords may be written
; in any case. The program reads this file from the directory it is started in.

; The system's own addresses: the first is the main address. Each OUTBOUND line
; pairs with the NODE line in the same position.
NODE     2:250/100
NODE     21:1/100
OUTBOUND outbound
OUTBOUND outbound.015

; Where the mailer leaves the incoming files and their TICs.
INBOUND  inbound

; Every TIC processed is recorded here; LOGMSG mails the log to the SysOp after a
; run that found TICs.
LOGFILE  zelvik.log
LOGMSG

; The file areas: AREA <number in dvnpath.ctl> <echo tag>, then its links:
;   <address> [password] [flags]
; flags: *  the link may send us files      &  the link is never sent files
;        H  hold                            C  crash
;        A<n> use own address n (and its outbound) toward this link
AREA 1 DEMO.FILES
2:250/200   SECRET  *         ; our uplink: sends us the echo
2:250/300   PASS300           ; a downlink: only receives
2:250/400   PASS400 h         ; a downlink that collects its files on hold

AREA 2 OTHERNET.NEWS
21:1/200    OTHER   *a1       ; uplink in the other network, reached as 21:1/100
21:1/300    OTHER3  a1
