; Zelvik control file
LOGFILE zelvik.log
NODE 2:250/1
NODE 2:250/2.1 ; point
INBOUND c:\bbs\in
OUTBOUND c:\bbs\out\
OUTBOUND /var/spool/out2
NOKILL
NOWAIT
AREA 10 NODELIST
2:250/10 Kq7Zp3Wm *
2:250/20 Dn4Lx9Qe *&
2:250/30 Hv2Tc8Rb HA1
AREA 100 FILES
1:100/1 pw CA0
250/5
AREA 99 MISSING
