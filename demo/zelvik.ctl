; zelvik.ctl - the demo system's control file.
;
; Everything from a ';' to the end of the line is a comment. Keywords may be written
; in any case. The program reads this file from the directory it is started in.
; Directories here are relative to that directory, so the demo runs wherever it lies;
; a real node gives full paths, since the mailer reads the paths in the flow files.

; The system's own addresses: the first is the main address. Each OUTBOUND line
; pairs with the NODE line in the same position. The outbound of the main address's
; zone is the mailer's outbound itself; another zone's is "<outbound>.<zone in hex>".
NODE     2:250/100
NODE     21:1/100
OUTBOUND outbound
OUTBOUND outbound.015

; Where the mailer leaves the incoming files and their TICs.
INBOUND  inbound

; Every TIC processed is recorded here.
LOGFILE  zelvik.log

; Forward without waiting for the next clock second between two downlinks (the
; outgoing TIC names still never clash): keeps the demo quick.
NOWAIT

; The file areas: AREA <number in dvnpath.ctl> <echo tag>, then its links:
;   <address> [password] [flags]
; flags: *  the link may send us files      &  the link is never sent files
;        H  hold                            C  crash
;        A<n> use own address n (and its outbound) toward this link
; Without flags a link is sent the area's files (normal flavour) and may not send any.
AREA 1 DEMO.FILES
2:250/200   SECRET  *&        ; our uplink: sends us the echo, is sent nothing
2:250/300   PASS300           ; a downlink, normal flavour: 00FA012C.FLO
2:250/400   PASS400 h         ; a downlink that collects its files on hold: .HLO
2:250/500   PASS500 c         ; a downlink called at once: .CLO

AREA 2 DEMO.NODELIST
2:250/200   SECRET  *&
2:250/300   PASS300

AREA 3 OTHERNET.NEWS
21:1/200    OTHER   *&a1      ; uplink in the other network, reached as 21:1/100
21:1/300    OTHER3  a1        ; its flow file goes to outbound.015
