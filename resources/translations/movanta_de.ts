<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="sk_SK">
<context>
    <name>AboutDialog</name>
    <message>
        <source>O aplikácii</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Informácie o aplikácii</source>
        <translation>Informationen zur Anwendung</translation>
    </message>
    <message>
        <source>Movanta 2</source>
        <translation>Movanta 2</translation>
    </message>
    <message>
        <source>Verzia</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Torvi, a.s.</source>
        <translation>Torvi, a.s.</translation>
    </message>
    <message>
        <source>Licenčné podmienky</source>
        <translation>Lizenzbedingungen</translation>
    </message>
    <message>
        <source>Používateľská príručka</source>
        <translation>Benutzerhandbuch (SK)</translation>
    </message>
    <message>
        <source>Tento produkt môže obsahovať nasledujúce komponenty tretích strán:</source>
        <translation>Dieses Produkt kann die folgenden Komponenten von Drittanbietern enthalten:</translation>
    </message>
    <message>
        <source>Apache XML Security for C++</source>
        <translation>Apache XML Security for C++</translation>
    </message>
    <message>
        <source>libzip</source>
        <translation>libzip</translation>
    </message>
    <message>
        <source>OpenSSL</source>
        <translation>OpenSSL</translation>
    </message>
    <message>
        <source>pacparser</source>
        <translation>pacparser</translation>
    </message>
    <message>
        <source>Qt</source>
        <translation>Qt</translation>
    </message>
    <message>
        <source>SQLite</source>
        <translation>SQLite</translation>
    </message>
    <message>
        <source>xcb</source>
        <translation>xcb</translation>
    </message>
    <message>
        <source>Xerces-C++</source>
        <translation>Xerces-C++</translation>
    </message>
    <message>
        <source>zlib</source>
        <translation>zlib</translation>
    </message>
    <message>
        <source>Zavrieť</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Text licencie sa nepodarilo načítať zo súboru %1.</source>
        <translation>Der Lizenztext konnte nicht aus der Datei %1 gelesen werden.</translation>
    </message>
</context>
<context>
    <name>ArchiveExtractor</name>
    <message>
        <source>Nepodarilo sa vytvoriť adresár &quot;%1&quot;.</source>
        <translation>Der Ordner &quot;%1&quot; konnte nicht erstellt werden.</translation>
    </message>
    <message>
        <source>Nepodarilo sa nastaviť oprávnenia pre súbor &quot;%1&quot;.</source>
        <translation>Die Berechtigungen der Datei &quot;%1&quot; konnten nicht gesetzt werden.</translation>
    </message>
    <message>
        <source>Nepodarilo sa zapísať súbory v adresári &quot;%1&quot; na disk.</source>
        <translation>Die Dateien im Ordner &quot;%1&quot; konnten nicht auf den Datenträger geschrieben werden.</translation>
    </message>
    <message>
        <source>Archív obsahuje súbor alebo adresár, ktorého názov je pre tento systém príliš dlhý: &quot;%1&quot;.</source>
        <translation>Das Archiv enthält eine Datei oder ein Verzeichnis, deren Name für dieses System zu lang ist: &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Obráťte sa na vydavateľa aplikácie.</source>
        <translation>Wenden Sie sich an den Herausgeber der Anwendung.</translation>
    </message>
</context>
<context>
    <name>CancelConfirmationDialog</name>
    <message>
        <source>Prerušenie operácie</source>
        <translation>Vorgang abbrechen</translation>
    </message>
    <message>
        <source>Áno</source>
        <translation>Ja</translation>
    </message>
    <message>
        <source>Nie</source>
        <translation>Nein</translation>
    </message>
</context>
<context>
    <name>CertificateVerifier</name>
    <message>
        <source>Súbor nepodpísal jeho vydavateľ &quot;%1&quot;.</source>
        <translation>Die Datei wurde nicht von ihrem Hersteller &quot;%1&quot; signiert.</translation>
    </message>
    <message>
        <source>Vydavateľ &quot;%1&quot; nemá dovolené vydať tento produkt.</source>
        <translation>Der Hersteller &quot;%1&quot; darf dieses Produkt nicht veröffentlichen.</translation>
    </message>
    <message>
        <source>Platnosť certifikátu, ktorým je súbor podpísaný, skončila.</source>
        <translation>Das Zertifikat, mit dem die Datei signiert ist, ist abgelaufen.</translation>
    </message>
    <message>
        <source>Platnosť certifikátu, ktorým je súbor podpísaný, sa ešte nezačala.</source>
        <translation>Das Zertifikat, mit dem die Datei signiert ist, ist noch nicht gültig.</translation>
    </message>
    <message>
        <source>Certifikát, ktorým je súbor podpísaný, nie je určený na podpisovanie aplikácií.</source>
        <translation>Das Zertifikat, mit dem die Datei signiert ist, ist nicht zum Signieren von Anwendungen bestimmt.</translation>
    </message>
    <message>
        <source>Súbor nepodpísal dôveryhodný vydavateľ.</source>
        <translation>Die Datei wurde nicht von einem vertrauenswürdigen Hersteller signiert.</translation>
    </message>
</context>
<context>
    <name>CredentialsDialog</name>
    <message>
        <source>Požadované overenie</source>
        <translation>Authentifizierung erforderlich</translation>
    </message>
    <message>
        <source>Prihlasovacie meno</source>
        <translation>Benutzername</translation>
    </message>
    <message>
        <source>Heslo</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Potvrdiť</source>
        <translation>Bestätigen</translation>
    </message>
    <message>
        <source>Zrušiť</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Proxy server %1 požaduje zadanie vášho
prihlasovacieho mena a hesla.</source>
        <translation>Der Proxyserver %1 verlangt Ihren
Benutzernamen und Ihr Passwort.</translation>
    </message>
    <message>
        <source>Proxy server %1 požaduje zadanie vášho
prihlasovacieho mena a hesla pre &quot;%2&quot;.</source>
        <translation>Der Proxyserver %1 verlangt Ihren
Benutzernamen und Ihr Passwort für &quot;%2&quot;.</translation>
    </message>
    <message>
        <source>Server %1 požaduje zadanie vášho
prihlasovacieho mena a hesla.</source>
        <translation>Der Server %1 verlangt Ihren
Benutzernamen und Ihr Passwort.</translation>
    </message>
    <message>
        <source>Server %1 požaduje zadanie vášho
prihlasovacieho mena a hesla pre &quot;%2&quot;.</source>
        <translation>Der Server %1 verlangt Ihren
Benutzernamen und Ihr Passwort für &quot;%2&quot;.</translation>
    </message>
</context>
<context>
    <name>Database</name>
    <message>
        <source>Nedostatok voľného miesta na disku.</source>
        <translation>Nicht genügend freier Speicherplatz auf dem Datenträger.</translation>
    </message>
    <message>
        <source>Nastavenie sa nepodarilo uložiť do súboru &quot;%1&quot;.</source>
        <translation>Die Einstellung konnte nicht in der Datei &quot;%1&quot; gespeichert werden.</translation>
    </message>
    <message>
        <source>Voľbu sa nepodarilo uložiť do súboru &quot;%1&quot;.</source>
        <translation>Die Auswahl konnte nicht in der Datei &quot;%1&quot; gespeichert werden.</translation>
    </message>
</context>
<context>
    <name>DiskSpace</name>
    <message>
        <source>Uvoľnite miesto na disku, na ktorom je priečinok &quot;%1&quot;.</source>
        <translation>Geben Sie Speicherplatz auf dem Datenträger frei, auf dem sich der Ordner &quot;%1&quot; befindet.</translation>
    </message>
    <message>
        <source>Nedostatok voľného miesta na disku.</source>
        <translation>Nicht genügend freier Speicherplatz auf dem Datenträger.</translation>
    </message>
</context>
<context>
    <name>DocumentLinks</name>
    <message>
        <source>Dokument sa nepodarilo otvoriť</source>
        <translation>Das Dokument konnte nicht geöffnet werden</translation>
    </message>
    <message>
        <source>V systéme nie je nastavený program, ktorý by dokument otvoril.</source>
        <translation>Auf diesem System ist kein Programm eingerichtet, das das Dokument öffnen kann.</translation>
    </message>
    <message>
        <source>Otvorte adresu dokumentu v internetovom prehliadači.</source>
        <translation>Öffnen Sie die Adresse des Dokuments in einem Webbrowser.</translation>
    </message>
</context>
<context>
    <name>DownloadManager</name>
    <message>
        <source>Zápis do adresára &quot;%1&quot; zlyhal.</source>
        <translation>Das Schreiben in den Ordner &quot;%1&quot; ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Server neposlal súbor &quot;%1&quot; včas: posiela údaje príliš pomaly alebo ich prestal posielať.</source>
        <translation>Der Server hat die Datei &quot;%1&quot; nicht rechtzeitig geliefert: Er sendet Daten zu langsam oder hat aufgehört, sie zu senden.</translation>
    </message>
    <message>
        <source>Skúste to znova neskôr. Ak problém pretrváva, obráťte sa na prevádzkovateľa servera.</source>
        <translation>Versuchen Sie es später erneut. Wenn das Problem weiterhin besteht, wenden Sie sich an den Betreiber des Servers.</translation>
    </message>
    <message>
        <source>Na disku s priečinkom &quot;%1&quot; nie je dosť voľného miesta: potrebných je %2, voľných je %3. Sťahovaný súbor má %4 a aplikácia Movanta 2 necháva na disku voľných %5.</source>
        <translation>Auf dem Datenträger des Ordners &quot;%1&quot; ist nicht genug Speicherplatz frei: benötigt werden %2, frei sind %3. Die herunterzuladende Datei ist %4 groß, und Movanta 2 lässt auf dem Datenträger %5 frei.</translation>
    </message>
    <message>
        <source>Na disku s priečinkom &quot;%1&quot; nie je dosť voľného miesta: potrebných je %2, voľných je %3. Sťahovaný súbor má aspoň %4 a aplikácia Movanta 2 necháva na disku voľných %5.</source>
        <translation>Auf dem Datenträger des Ordners &quot;%1&quot; ist nicht genug Speicherplatz frei: benötigt werden %2, frei sind %3. Die herunterzuladende Datei ist mindestens %4 groß, und Movanta 2 lässt auf dem Datenträger %5 frei.</translation>
    </message>
</context>
<context>
    <name>ErrorDialog</name>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
    <message>
        <source>Denník</source>
        <translation>Protokoll</translation>
    </message>
    <message>
        <source>Zrušiť</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Chyba</source>
        <translation>Fehler</translation>
    </message>
</context>
<context>
    <name>FileError</name>
    <message>
        <source>Čítanie zo súboru &quot;%1&quot; zlyhalo.</source>
        <translation>Das Lesen aus der Datei &quot;%1&quot; ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Zápis do súboru &quot;%1&quot; zlyhal.</source>
        <translation>Das Schreiben in die Datei &quot;%1&quot; ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Nepodarilo sa otvoriť súbor &quot;%1&quot;.</source>
        <translation>Die Datei &quot;%1&quot; konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>Nepodarilo sa odstrániť súbor &quot;%1&quot;.</source>
        <translation>Die Datei &quot;%1&quot; konnte nicht gelöscht werden.</translation>
    </message>
    <message>
        <source>Nepodarilo sa premenovať súbor &quot;%1&quot;.</source>
        <translation>Die Datei &quot;%1&quot; konnte nicht umbenannt werden.</translation>
    </message>
    <message>
        <source>Nepodarilo sa skopírovať súbor &quot;%1&quot;.</source>
        <translation>Die Datei &quot;%1&quot; konnte nicht kopiert werden.</translation>
    </message>
    <message>
        <source>Práca so súborom &quot;%1&quot; zlyhala.</source>
        <translation>Ein Vorgang mit der Datei &quot;%1&quot; ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source> Dôvod: Prístup odmietnutý.</source>
        <translation> Grund: Zugriff verweigert.</translation>
    </message>
    <message>
        <source> Dôvod: Súbor alebo adresár nebol nájdený.</source>
        <translation> Grund: Die Datei oder der Ordner wurde nicht gefunden.</translation>
    </message>
    <message>
        <source> Dôvod: Súbor alebo adresár už existuje.</source>
        <translation> Grund: Die Datei oder der Ordner ist bereits vorhanden.</translation>
    </message>
    <message>
        <source> Dôvod: Neplatný názov súboru alebo adresára.</source>
        <translation> Grund: Ungültiger Datei- oder Ordnername.</translation>
    </message>
    <message>
        <source> Dôvod: Nedostatok voľného miesta.</source>
        <translation> Grund: Nicht genügend freier Speicherplatz.</translation>
    </message>
    <message>
        <source> Dôvod: Súbor je len na čítanie.</source>
        <translation> Grund: Die Datei ist schreibgeschützt.</translation>
    </message>
    <message>
        <source> Dôvod: Súbor je používaný iným procesom.</source>
        <translation> Grund: Die Datei wird von einem anderen Prozess verwendet.</translation>
    </message>
</context>
<context>
    <name>GeneralSettingsDialog</name>
    <message>
        <source>Všeobecné nastavenia</source>
        <translation>Allgemeine Einstellungen</translation>
    </message>
    <message>
        <source>Jazyk</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <source>Automatická kontrola dostupnosti aktualizácií</source>
        <translation>Automatische Prüfung auf Aktualisierungen</translation>
    </message>
    <message>
        <source>Čas</source>
        <translation>Uhrzeit</translation>
    </message>
    <message>
        <source>Deň</source>
        <translation>Tag</translation>
    </message>
    <message>
        <source>Nikdy</source>
        <translation>Nie</translation>
    </message>
    <message>
        <source>Denne</source>
        <translation>Täglich</translation>
    </message>
    <message>
        <source>Týždenne</source>
        <translation>Wöchentlich</translation>
    </message>
    <message>
        <source>Mesačne</source>
        <translation>Monatlich</translation>
    </message>
    <message>
        <source>Pondelok</source>
        <translation>Montag</translation>
    </message>
    <message>
        <source>Utorok</source>
        <translation>Dienstag</translation>
    </message>
    <message>
        <source>Streda</source>
        <translation>Mittwoch</translation>
    </message>
    <message>
        <source>Štvrtok</source>
        <translation>Donnerstag</translation>
    </message>
    <message>
        <source>Piatok</source>
        <translation>Freitag</translation>
    </message>
    <message>
        <source>Sobota</source>
        <translation>Samstag</translation>
    </message>
    <message>
        <source>Nedeľa</source>
        <translation>Sonntag</translation>
    </message>
    <message>
        <source>Ak máte záujem spustiť kontrolu dostupnosti aktualizácií teraz, kliknite na tlačidlo Skontrolovať aktualizácie.</source>
        <translation>Um jetzt nach Aktualisierungen zu suchen, klicken Sie auf die Schaltfläche Nach Aktualisierungen suchen.</translation>
    </message>
    <message>
        <source>Skontrolovať aktualizácie</source>
        <translation>Nach Aktualisierungen suchen</translation>
    </message>
    <message>
        <source>Zobraziť rozšírené nastavenia</source>
        <translation>Erweiterte Einstellungen anzeigen</translation>
    </message>
    <message>
        <source>Skryť rozšírené nastavenia</source>
        <translation>Erweiterte Einstellungen ausblenden</translation>
    </message>
    <message>
        <source>Zaznamenávať udalosti</source>
        <translation>Ereignisse protokollieren</translation>
    </message>
    <message>
        <source>Otvoriť záznamy</source>
        <translation>Protokolle öffnen</translation>
    </message>
    <message>
        <source>Odstrániť nepotrebné súbory</source>
        <translation>Nicht benötigte Dateien entfernen</translation>
    </message>
    <message>
        <source>Pre nastavenia automatickej ponuky aktualizácií aplikácií pre ZUZ a spustenie kontroly dostupnosti aktualizácií aplikácií pre ZUZ si cez ponuku Štart otvorte aplikáciu Kestin.</source>
        <translation>Um das automatische Angebot von Aktualisierungen der Anwendungen für ZUZ einzurichten und nach Aktualisierungen der Anwendungen für ZUZ zu suchen, öffnen Sie die Anwendung Kestin über das Startmenü.</translation>
    </message>
    <message>
        <source>Uložiť zmeny</source>
        <translation>Änderungen speichern</translation>
    </message>
    <message>
        <source>Zrušiť</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Nastavenie jazyka a rozšírené nastavenia</source>
        <translation>Sprache und erweiterte Einstellungen</translation>
    </message>
    <message>
        <source>Zmena jazyka sa prejaví pri ďalšom spustení aplikácie.</source>
        <translation>Die Änderung der Sprache wird beim nächsten Start der Anwendung wirksam.</translation>
    </message>
    <message>
        <source>Nepodarilo sa zapnúť zaznamenávanie udalostí.</source>
        <translation>Die Ereignisprotokollierung konnte nicht eingeschaltet werden.</translation>
    </message>
    <message>
        <source>Nepodarilo sa vypnúť zaznamenávanie udalostí.</source>
        <translation>Die Ereignisprotokollierung konnte nicht ausgeschaltet werden.</translation>
    </message>
    <message>
        <source>Priečinok so záznamami sa nepodarilo otvoriť.</source>
        <translation>Der Ordner mit den Protokollen konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>Otvorte tento priečinok v správcovi súborov.</source>
        <translation>Öffnen Sie diesen Ordner in einem Dateimanager.</translation>
    </message>
    <message>
        <source>Odstraňovanie nepotrebných súborov</source>
        <translation>Entfernen nicht benötigter Dateien</translation>
    </message>
    <message>
        <source>Prebieha odstraňovanie nepotrebných súborov...</source>
        <translation>Nicht mehr benötigte Dateien werden entfernt...</translation>
    </message>
    <message>
        <source>Odstránenie nepotrebných súborov prebehlo úspešne.</source>
        <translation>Die nicht benötigten Dateien wurden erfolgreich entfernt.</translation>
    </message>
    <message>
        <source>Jeden alebo viac súborov nebolo možné odstrániť.</source>
        <translation>Eine oder mehrere Dateien konnten nicht entfernt werden.</translation>
    </message>
    <message>
        <source>Skúste operáciu vykonať neskôr.</source>
        <translation>Versuchen Sie den Vorgang später erneut.</translation>
    </message>
</context>
<context>
    <name>InfoDialog</name>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
    <message>
        <source>Zavrieť</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Denník</source>
        <translation>Protokoll</translation>
    </message>
    <message>
        <source>Chyba</source>
        <translation>Fehler</translation>
    </message>
</context>
<context>
    <name>InstallationFileManager</name>
    <message>
        <source>Priečinok &quot;%1&quot; patrí inému účtu (%2), preto doň aplikácia Movanta 2 nemôže zapisovať.</source>
        <translation>Der Ordner &quot;%1&quot; gehört einem anderen Konto (%2), daher kann Movanta 2 nicht in ihn schreiben.</translation>
    </message>
    <message>
        <source>Súbor &quot;%1&quot; patrí inému účtu (%2), preto doň aplikácia Movanta 2 nemôže zapisovať.</source>
        <translation>Die Datei &quot;%1&quot; gehört einem anderen Konto (%2), daher kann Movanta 2 nicht in sie schreiben.</translation>
    </message>
    <message>
        <source>Vráťte priečinok so súbormi aplikácie svojmu účtu príkazom:
sudo chown -R &quot;$USER&quot; %1</source>
        <translation>Geben Sie den Ordner mit den Dateien der Anwendung Ihrem Konto mit diesem Befehl zurück:
sudo chown -R &quot;$USER&quot; %1</translation>
    </message>
</context>
<context>
    <name>InstallationManager</name>
    <message>
        <source>Čakanie na ukončenie aplikácie, ktorá používa jej predchádzajúcu inštaláciu.</source>
        <translation>Warten auf das Ende der Anwendung, die ihre vorherige Installation verwendet.</translation>
    </message>
    <message>
        <source>Identifikátor produktu &quot;%1&quot; je neplatný.</source>
        <translation>Die Produktkennung &quot;%1&quot; ist ungültig.</translation>
    </message>
    <message>
        <source>Produkt &quot;%1&quot; sa nedá nainštalovať, lebo jeho adresár patrí produktu &quot;%2&quot;.</source>
        <translation>Das Produkt &quot;%1&quot; kann nicht installiert werden, weil sein Ordner zum Produkt &quot;%2&quot; gehört.</translation>
    </message>
    <message>
        <source>Prebieha inštalácia produktu %1...</source>
        <translation>Das Produkt %1 wird installiert...</translation>
    </message>
    <message>
        <source>Čakanie na ukončenie inej inštalácie.</source>
        <translation>Warten auf das Ende einer anderen Installation.</translation>
    </message>
    <message>
        <source>Súbor &quot;%1&quot; je poškodený.</source>
        <translation>Die Datei &quot;%1&quot; ist beschädigt.</translation>
    </message>
    <message>
        <source>Archív &quot;%1&quot; sa nedá bezpečne stiahnuť, lebo nemá kontrolný súčet.</source>
        <translation>Das Archiv &quot;%1&quot; kann nicht sicher heruntergeladen werden, weil es keine Prüfsumme hat.</translation>
    </message>
    <message>
        <source>Príprava inštalácie.</source>
        <translation>Die Installation wird vorbereitet.</translation>
    </message>
    <message>
        <source>Sťahovanie archívu &quot;%1&quot;.</source>
        <translation>Das Archiv &quot;%1&quot; wird heruntergeladen.</translation>
    </message>
    <message>
        <source>Nepodarilo sa otvoriť súbor &quot;%1&quot;.</source>
        <translation>Die Datei &quot;%1&quot; konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>Skontrolujte svoje pripojenie na internet, prípadne proxy nastavenia v nastaveniach aplikácie
Movanta 2 v časti Sieťové nastavenia, alebo skontrolujte miesto na disku.</source>
        <translation>Überprüfen Sie Ihre Internetverbindung bzw. die Proxy-Einstellungen im Bereich Netzwerkeinstellungen der
Einstellungen von Movanta 2, oder überprüfen Sie den Speicherplatz auf dem Datenträger.</translation>
    </message>
    <message>
        <source>Rozbaľovanie archívu &quot;%1&quot;.</source>
        <translation>Das Archiv &quot;%1&quot; wird entpackt.</translation>
    </message>
    <message>
        <source>Nepodarilo sa rozbaliť archív &quot;%1&quot;</source>
        <translation>Das Archiv &quot;%1&quot; konnte nicht entpackt werden</translation>
    </message>
    <message>
        <source>Skontrolujte miesto na disku.</source>
        <translation>Überprüfen Sie den Speicherplatz auf dem Datenträger.</translation>
    </message>
    <message>
        <source>Inštalácia produktu úspešne ukončená.</source>
        <translation>Das Produkt wurde erfolgreich installiert.</translation>
    </message>
    <message>
        <source>Prebieha odinštalácia produktov...</source>
        <translation>Die Produkte werden deinstalliert...</translation>
    </message>
    <message>
        <source>Prebieha odstraňovanie nepotrebných súborov...</source>
        <translation>Nicht mehr benötigte Dateien werden entfernt...</translation>
    </message>
    <message>
        <source>Odstraňovanie nepoužívaných produktov...</source>
        <translation>Nicht verwendete Produkte werden entfernt...</translation>
    </message>
    <message>
        <source>Odstraňovanie dočasných súborov...</source>
        <translation>Temporäre Dateien werden entfernt...</translation>
    </message>
    <message>
        <source>Odstraňovanie neplatných odkazov na aplikácie...</source>
        <translation>Ungültige Anwendungsverknüpfungen werden entfernt...</translation>
    </message>
    <message>
        <source>Čakanie na ukončenie iného odstraňovania súborov alebo odinštalácie.</source>
        <translation>Warten auf das Ende einer anderen Bereinigung oder Deinstallation.</translation>
    </message>
    <message>
        <source>Produkt &quot;%1&quot; od vydavateľa &quot;%2&quot; sa nedá nainštalovať, lebo v počítači je nainštalovaný produkt s tým istým identifikátorom od vydavateľa &quot;%3&quot;.</source>
        <translation>Das Produkt &quot;%1&quot; des Herausgebers &quot;%2&quot; kann nicht installiert werden, weil auf diesem Computer ein Produkt mit derselben Kennung vom Herausgeber &quot;%3&quot; installiert ist.</translation>
    </message>
    <message>
        <source>Ak ho chcete nahradiť, najprv ho odinštalujte v nastaveniach aplikácie Movanta 2 v časti Nastavenie produktov.</source>
        <translation>Um es zu ersetzen, deinstallieren Sie es zuerst in den Einstellungen von Movanta 2 im Bereich Produkteinstellungen.</translation>
    </message>
    <message>
        <source>Produkt &quot;%1&quot; sa nedá nainštalovať, lebo jeho nainštalovanú verziu %2 sa nepodarilo prečítať.</source>
        <translation>Das Produkt &quot;%1&quot; kann nicht installiert werden, weil seine installierte Version %2 nicht gelesen werden konnte.</translation>
    </message>
    <message>
        <source>Ak ho chcete nahradiť, odinštalujte všetky produkty v nastaveniach aplikácie Movanta 2 v časti Nastavenie produktov alebo vymažte priečinok &quot;%1&quot;.</source>
        <translation>Um es zu ersetzen, deinstallieren Sie alle Produkte in den Einstellungen von Movanta 2 im Bereich Produkteinstellungen oder löschen Sie den Ordner &quot;%1&quot;.</translation>
    </message>
</context>
<context>
    <name>InstallerWindow</name>
    <message>
        <source>Inštalácia aplikácie Movanta 2</source>
        <translation>Installation von Movanta 2</translation>
    </message>
    <message>
        <source>Jazyk:</source>
        <translation>Sprache:</translation>
    </message>
    <message>
        <source>Súhlasím s licenčnými podmienkami</source>
        <translation>Ich stimme den Lizenzbedingungen zu</translation>
    </message>
    <message>
        <source>Odinštalovať</source>
        <translation>Deinstallieren</translation>
    </message>
    <message>
        <source>Inštalovať</source>
        <translation>Installieren</translation>
    </message>
    <message>
        <source>Zavrieť</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Príprava...</source>
        <translation>Vorbereitung...</translation>
    </message>
    <message>
        <source>Priebeh inštalácie</source>
        <translation>Installationsfortschritt</translation>
    </message>
    <message>
        <source>Priebeh odinštalácie</source>
        <translation>Deinstallationsfortschritt</translation>
    </message>
    <message>
        <source>Odinštalácia prebehla úspešne</source>
        <translation>Die Deinstallation war erfolgreich</translation>
    </message>
    <message>
        <source>Inštalácia prebehla úspešne</source>
        <translation>Die Installation war erfolgreich</translation>
    </message>
    <message>
        <source>Pri odinštalácii sa vyskytli problémy. Vyriešte ich a spustite odinštaláciu znova.


Popis chyby:
</source>
        <translation>Bei der Deinstallation sind Probleme aufgetreten. Beheben Sie sie und starten Sie die Deinstallation erneut.


Fehlerbeschreibung:
</translation>
    </message>
    <message>
        <source>Pri inštalácii sa vyskytli problémy. Vyriešte ich a spustite inštaláciu znova.


Popis chyby:
</source>
        <translation>Bei der Installation sind Probleme aufgetreten. Beheben Sie sie und starten Sie die Installation erneut.


Fehlerbeschreibung:
</translation>
    </message>
    <message>
        <source>Odinštalácia zlyhala</source>
        <translation>Die Deinstallation ist fehlgeschlagen</translation>
    </message>
    <message>
        <source>Inštalácia zlyhala</source>
        <translation>Die Installation ist fehlgeschlagen</translation>
    </message>
    <message>
        <source>Inštalátor aplikácie Movanta 2. Bez volieb otvorí sprievodcu inštaláciou.</source>
        <translation>Das Installationsprogramm von Movanta 2. Ohne Optionen öffnet es den Installationsassistenten.</translation>
    </message>
    <message>
        <source>Nainštalovať aplikáciu Movanta 2 (predvolená činnosť).</source>
        <translation>Movanta 2 installieren (Standard).</translation>
    </message>
    <message>
        <source>Odinštalovať aplikáciu Movanta 2.</source>
        <translation>Movanta 2 deinstallieren.</translation>
    </message>
    <message>
        <source>Nastaviť jazyk inštalátora na &lt;locale&gt;.</source>
        <translation>Die Sprache des Installationsprogramms auf &lt;locale&gt; setzen.</translation>
    </message>
    <message>
        <source>Neznáma voľba: %1.</source>
        <translation>Unbekannte Option: %1.</translation>
    </message>
    <message>
        <source>Neznáme voľby: %1.</source>
        <translation>Unbekannte Optionen: %1.</translation>
    </message>
    <message>
        <source>Voľby inštalátora vypíše voľba --help.</source>
        <translation>Die Option --help listet die Optionen des Installationsprogramms auf.</translation>
    </message>
    <message>
        <source>Jazyk &quot;%1&quot; nie je známy. Zadajte ho kódom jazyka, napríklad sk, en alebo de.</source>
        <translation>Die Sprache &quot;%1&quot; ist unbekannt. Geben Sie sie als Sprachcode an, zum Beispiel sk, en oder de.</translation>
    </message>
    <message>
        <source>Inštaláciou aplikácie Movanta 2 súhlasíte s &lt;a href=&quot;%1&quot;&gt;licenčnými podmienkami&lt;/a&gt;. Pred inštaláciou si prečítajte &lt;a href=&quot;%2&quot;&gt;používateľskú príručku&lt;/a&gt;.</source>
        <translation>Mit der Installation von Movanta 2 stimmen Sie den &lt;a href=&quot;%1&quot;&gt;Lizenzbedingungen&lt;/a&gt; zu. Lesen Sie vor der Installation das &lt;a href=&quot;%2&quot;&gt;Benutzerhandbuch&lt;/a&gt; (auf Slowakisch).</translation>
    </message>
    <message>
        <source>Inštalovať alebo odinštalovať hneď, bez okien a bez grafického prostredia. Pri úspechu skončí s kódom 0, pri chybe s kódom 62 a na štandardný výstup zapíše popis chyby a za ním znak NUL.</source>
        <translation>Sofort installieren oder deinstallieren, ohne Fenster und ohne grafische Umgebung. Endet bei Erfolg mit dem Code 0, bei einem Fehler mit dem Code 62 und schreibt dann den Fehlertext, gefolgt von einem NUL-Zeichen, in die Standardausgabe.</translation>
    </message>
</context>
<context>
    <name>InstallerWorker</name>
    <message>
        <source>Kopírovanie súborov...</source>
        <translation>Dateien werden kopiert...</translation>
    </message>
    <message>
        <source>Odinštalovanie predchádzajúcej inštalácie...</source>
        <translation>Die vorherige Installation wird deinstalliert...</translation>
    </message>
    <message>
        <source>Odstraňovanie predchádzajúcej inštalácie...</source>
        <translation>Die vorherige Installation wird entfernt...</translation>
    </message>
    <message>
        <source>Registrácia aplikácie...</source>
        <translation>Die Anwendung wird registriert...</translation>
    </message>
    <message>
        <source>Odinštalovanie aplikácie Movanta 2...</source>
        <translation>Movanta 2 wird deinstalliert...</translation>
    </message>
    <message>
        <source>Odstraňovanie aplikácie Movanta 2...</source>
        <translation>Movanta 2 wird entfernt...</translation>
    </message>
    <message>
        <source>Priečinok %1 nie je inštalačný balík aplikácie Movanta 2, chýba v ňom %2.</source>
        <translation>Der Ordner %1 ist kein Installationspaket von Movanta 2, es fehlt darin %2.</translation>
    </message>
    <message>
        <source>Program predchádzajúcej inštalácie &quot;%1&quot; sa nespustil: %2 Jej registráciu nahradila nová.</source>
        <translation>Das Programm der früheren Installation &quot;%1&quot; wurde nicht ausgeführt: %2 Die neue Registrierung hat seine Registrierung ersetzt.</translation>
    </message>
</context>
<context>
    <name>LaunchConfirmationDialog</name>
    <message>
        <source>Movanta 2</source>
        <translation>Movanta 2</translation>
    </message>
    <message>
        <source>Spustenie aplikácie</source>
        <translation>Anwendung starten</translation>
    </message>
    <message>
        <source>Vyberte vami preferovanú aplikáciu na spustenie</source>
        <translation>Wählen Sie die Anwendung, die Sie starten möchten</translation>
    </message>
    <message>
        <source>Zapamätať voľbu aplikácie</source>
        <translation>Anwendungsauswahl merken</translation>
    </message>
    <message>
        <source>Zobraziť viac informácií</source>
        <translation>Mehr Informationen anzeigen</translation>
    </message>
    <message>
        <source>Skryť viac informácií</source>
        <translation>Weniger Informationen anzeigen</translation>
    </message>
    <message>
        <source>Denník</source>
        <translation>Protokoll</translation>
    </message>
    <message>
        <source>Nainštalovať a spustiť</source>
        <translation>Installieren und starten</translation>
    </message>
    <message>
        <source>Spustiť offline</source>
        <translation>Offline starten</translation>
    </message>
    <message>
        <source>Spustiť</source>
        <translation>Starten</translation>
    </message>
    <message>
        <source>Zrušiť</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Chcete spustiť nasledovnú aplikáciu?</source>
        <translation>Möchten Sie die folgende Anwendung starten?</translation>
    </message>
    <message>
        <source>Viac sa nepýtať</source>
        <translation>Nicht mehr fragen</translation>
    </message>
    <message>
        <source>&lt;Neznáme&gt;</source>
        <translation>&lt;Unbekannt&gt;</translation>
    </message>
    <message>
        <source>(odporúčané)</source>
        <translation>(empfohlen)</translation>
    </message>
    <message>
        <source>(%1, odporúčané)</source>
        <translation>(%1, empfohlen)</translation>
    </message>
    <message>
        <source>(%1)</source>
        <translation>(%1)</translation>
    </message>
    <message>
        <source>Názov</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Verzia</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Umiestnenie</source>
        <translation>Adresse</translation>
    </message>
    <message>
        <source>Vydavateľ</source>
        <translation>Herausgeber</translation>
    </message>
    <message>
        <source>lokálne</source>
        <translation>lokal</translation>
    </message>
</context>
<context>
    <name>LaunchControllerWorker</name>
    <message>
        <source>Nepodarilo sa spustiť aplikáciu.</source>
        <translation>Die Anwendung konnte nicht gestartet werden.</translation>
    </message>
    <message>
        <source>Inštalácia aplikácie zlyhala.</source>
        <translation>Die Installation der Anwendung ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Adresa &quot;%1&quot; nie je platná adresa aplikácie.</source>
        <translation>Die Adresse &quot;%1&quot; ist keine gültige Anwendungsadresse.</translation>
    </message>
    <message>
        <source>Adresu &quot;%1&quot; nie je možné prečítať tak, ako je napísaná.</source>
        <translation>Die Adresse &quot;%1&quot; kann nicht so gelesen werden, wie sie geschrieben ist.</translation>
    </message>
    <message>
        <source>Skontrolujte adresu. Znaky &quot;/&quot;, &quot;?&quot; a &quot;#&quot; v mene používateľa alebo v hesle a znak &quot;:&quot; v mene používateľa zapíšte ako %2F, %3F, %23 a %3A.</source>
        <translation>Prüfen Sie die Adresse. Schreiben Sie die Zeichen &quot;/&quot;, &quot;?&quot; und &quot;#&quot; im Benutzernamen oder Passwort sowie &quot;:&quot; im Benutzernamen als %2F, %3F, %23 und %3A.</translation>
    </message>
</context>
<context>
    <name>Logger</name>
    <message>
        <source>Chyba</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Nastala závažná chyba, aplikácia bude ukončená.</source>
        <translation>Ein schwerwiegender Fehler ist aufgetreten, die Anwendung wird beendet.</translation>
    </message>
</context>
<context>
    <name>LogsDialog</name>
    <message>
        <source>Denník</source>
        <translation>Protokoll</translation>
    </message>
    <message>
        <source>Kopírovať do schránky</source>
        <translation>In die Zwischenablage kopieren</translation>
    </message>
    <message>
        <source>Zavrieť</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Movanta 2</source>
        <translation>Movanta 2</translation>
    </message>
    <message>
        <source>URI aplikácií</source>
        <translation>URIs der Anwendungen</translation>
    </message>
    <message>
        <source>Oddeľovač argumentov aplikácie</source>
        <translation>Trennzeichen der Anwendungsargumente</translation>
    </message>
    <message>
        <source>Argumenty aplikácie</source>
        <translation>Argumente der Anwendung</translation>
    </message>
    <message>
        <source>Vykonať registráciu aplikácie Movanta 2.</source>
        <translation>Movanta 2 registrieren.</translation>
    </message>
    <message>
        <source>Vykonať odregistráciu aplikácie Movanta 2.</source>
        <translation>Die Registrierung von Movanta 2 aufheben.</translation>
    </message>
    <message>
        <source>Vykonať registráciu alebo odregistráciu pre všetkých používateľov namiesto pre aktuálneho používateľa.</source>
        <translation>Die Registrierung für alle Benutzer statt für den aktuellen Benutzer vornehmen oder aufheben.</translation>
    </message>
    <message>
        <source>Nastaviť jazyk aplikácie Movanta 2 na &lt;locale&gt;.</source>
        <translation>Die Sprache von Movanta 2 auf &lt;locale&gt; setzen.</translation>
    </message>
    <message>
        <source>Spustenie aplikácie</source>
        <translation>Anwendung starten</translation>
    </message>
    <message>
        <source>Aktualizácia aplikácie</source>
        <translation>Aktualisierung der Anwendung</translation>
    </message>
    <message>
        <source>Chcete naozaj prerušiť aktualizáciu produktu Movanta 2?</source>
        <translation>Möchten Sie die Aktualisierung von Movanta 2 wirklich abbrechen?</translation>
    </message>
    <message>
        <source>Nie sú dostupné žiadne vhodné aplikácie na spustenie.</source>
        <translation>Es sind keine geeigneten Anwendungen zum Starten verfügbar.</translation>
    </message>
    <message>
        <source>Aplikácia neočakávane skončila.</source>
        <translation>Die Anwendung wurde unerwartet beendet.</translation>
    </message>
    <message>
        <source>Nepodarilo sa nainštalovať alebo spustiť aplikáciu.</source>
        <translation>Die Anwendung konnte nicht installiert oder gestartet werden.</translation>
    </message>
    <message>
        <source>V prípade pretrvávajúcej chyby kontaktujte technickú podporu.</source>
        <translation>Wenn der Fehler weiterhin auftritt, wenden Sie sich an den technischen Support.</translation>
    </message>
    <message>
        <source>Inštalácia aktualizácie</source>
        <translation>Installation der Aktualisierung</translation>
    </message>
    <message>
        <source>&lt;div&gt;Inštalácia aktualizácie aplikácie Movanta 2 bola &lt;b&gt;úspešne dokončená.&lt;/b&gt;&lt;/div&gt;</source>
        <translation>&lt;div&gt;Die Installation der Aktualisierung von Movanta 2 wurde &lt;b&gt;erfolgreich abgeschlossen.&lt;/b&gt;&lt;/div&gt;</translation>
    </message>
    <message>
        <source>Kontrola aktualizácie</source>
        <translation>Prüfung auf Aktualisierungen</translation>
    </message>
    <message>
        <source>&lt;div&gt;Máte nainštalovanú &lt;b&gt;najnovšiu verziu&lt;/b&gt; aplikácie Movanta 2.&lt;/div&gt;</source>
        <translation>&lt;div&gt;Sie haben die &lt;b&gt;neueste Version&lt;/b&gt; von Movanta 2 installiert.&lt;/div&gt;</translation>
    </message>
    <message>
        <source>&lt;div&gt;Inštalácia aktualizácie aplikácie Movanta 2 bola &lt;b&gt;prerušená.&lt;/b&gt; Proces aktualizácie prosím zopakujte.&lt;/div&gt;</source>
        <translation>&lt;div&gt;Die Installation der Aktualisierung von Movanta 2 wurde &lt;b&gt;abgebrochen.&lt;/b&gt; Bitte wiederholen Sie die Aktualisierung.&lt;/div&gt;</translation>
    </message>
    <message>
        <source>Počas inštalácie aktualizácie aplikácie Movanta 2 sa vyskytla chyba.</source>
        <translation>Bei der Installation der Aktualisierung von Movanta 2 ist ein Fehler aufgetreten.</translation>
    </message>
    <message>
        <source>Zopakovať kontrolu</source>
        <translation>Erneut prüfen</translation>
    </message>
    <message>
        <source>Pozrite %1 --help.</source>
        <translation>Siehe %1 --help.</translation>
    </message>
    <message>
        <source>Prijíma sa kvôli zlučiteľnosti, nemá žiadny účinok.</source>
        <translation>Wird aus Kompatibilitätsgründen angenommen, hat keine Wirkung.</translation>
    </message>
</context>
<context>
    <name>NetworkSettingsDialog</name>
    <message>
        <source>Sieťové nastavenia</source>
        <translation>Netzwerkeinstellungen</translation>
    </message>
    <message>
        <source>Nastavenia prístupu k sieti Internet</source>
        <translation>Einstellungen für den Internetzugang</translation>
    </message>
    <message>
        <source>Automatická detekcia</source>
        <translation>Automatische Erkennung</translation>
    </message>
    <message>
        <source>Priame spojenie</source>
        <translation>Direkte Verbindung</translation>
    </message>
    <message>
        <source>Manuálne nastavenie proxy servera</source>
        <translation>Manuelle Konfiguration des Proxyservers</translation>
    </message>
    <message>
        <source>Proxy server</source>
        <translation>Proxyserver</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Nepoužívať proxy pre</source>
        <translation>Kein Proxy für</translation>
    </message>
    <message>
        <source>Automatická konfigurácia proxy pomocou súboru PAC</source>
        <translation>Automatische Proxykonfiguration mit einer PAC-Datei</translation>
    </message>
    <message>
        <source>Umiestnenie súboru</source>
        <translation>Adresse der Datei</translation>
    </message>
    <message>
        <source>Uložiť zmeny</source>
        <translation>Änderungen speichern</translation>
    </message>
    <message>
        <source>Zrušiť</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>OzloFile</name>
    <message>
        <source>Kontrola vydavateľa aplikácie zlyhala.</source>
        <translation>Die Überprüfung des Herausgebers der Anwendung ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Súbor nie je podpísaný.</source>
        <translation>Die Datei ist nicht signiert.</translation>
    </message>
    <message>
        <source>Podpis súboru nie je platný.</source>
        <translation>Die Signatur der Datei ist ungültig.</translation>
    </message>
    <message>
        <source>Podpis súboru nepokrýva celý jeho obsah.</source>
        <translation>Die Signatur der Datei deckt nicht ihren gesamten Inhalt ab.</translation>
    </message>
</context>
<context>
    <name>OzloLauncher</name>
    <message>
        <source>Produkt &quot;%1&quot; nemôže použiť produkt &quot;%2&quot; iného vydavateľa, lebo ho neuvádza vo svojej podpísanej časti.</source>
        <translation>Das Produkt &quot;%1&quot; kann das Produkt &quot;%2&quot; eines anderen Herausgebers nicht verwenden, weil es dieses nicht in seinem signierten Teil nennt.</translation>
    </message>
    <message>
        <source>Pri kontrole dostupnosti aktualizácie aplikácie nastala chyba.</source>
        <translation>Bei der Prüfung, ob eine Aktualisierung der Anwendung verfügbar ist, ist ein Fehler aufgetreten.</translation>
    </message>
    <message>
        <source>
Dôvod: </source>
        <translation>
Grund: </translation>
    </message>
    <message>
        <source>Aplikáciu nie je možné nainštalovať, pretože nie sú splnené všetky systémové požiadavky.</source>
        <translation>Die Anwendung kann nicht installiert werden, weil nicht alle Systemanforderungen erfüllt sind.</translation>
    </message>
    <message>
        <source>Nainštalovaná verzia %2 produktu &quot;%1&quot; čaká po prerušenej inštalácii na obnovenie. Skúste to znova o minútu.</source>
        <translation>Die installierte Version %2 des Produkts &quot;%1&quot; wartet nach einer unterbrochenen Installation auf die Wiederherstellung. Versuchen Sie es in einer Minute erneut.</translation>
    </message>
</context>
<context>
    <name>OzloManager</name>
    <message>
        <source>Nepodarilo sa otvoriť súbor &quot;%1&quot;.</source>
        <translation>Die Datei &quot;%1&quot; konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>Skontrolujte svoje pripojenie na internet, prípadne proxy nastavenia v nastaveniach aplikácie
Movanta 2 v časti Sieťové nastavenia, alebo skontrolujte miesto na disku.</source>
        <translation>Überprüfen Sie Ihre Internetverbindung bzw. die Proxy-Einstellungen im Bereich Netzwerkeinstellungen der
Einstellungen von Movanta 2, oder überprüfen Sie den Speicherplatz auf dem Datenträger.</translation>
    </message>
    <message>
        <source>Súbor &quot;%1&quot; je poškodený.</source>
        <translation>Die Datei &quot;%1&quot; ist beschädigt.</translation>
    </message>
    <message>
        <source>Súbor sa na serveri nenašiel (HTTP 404).</source>
        <translation>Die Datei wurde auf dem Server nicht gefunden (HTTP 404).</translation>
    </message>
</context>
<context>
    <name>PrivatePath</name>
    <message>
        <source>Nepodarilo sa zistiť oprávnenia &quot;%1&quot;.</source>
        <translation>Die Berechtigungen von &quot;%1&quot; konnten nicht ermittelt werden.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; môžu meniť aj iní používatelia, preto sa z neho nič nečíta ani nespúšťa.</source>
        <translation>&quot;%1&quot; kann auch von anderen Benutzern geändert werden, daher wird daraus nichts gelesen und nichts ausgeführt.</translation>
    </message>
    <message>
        <source>Zabezpečte, aby &quot;%1&quot; mohol meniť len váš účet a správca počítača.</source>
        <translation>Sorgen Sie dafür, dass nur Ihr Konto und der Administrator &quot;%1&quot; ändern können.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; patrí správcovi počítača (účet %2). Požiadajte správcu, aby iným používateľom odobral právo zápisu doň.</source>
        <translation>&quot;%1&quot; gehört dem Administrator (Konto %2). Bitten Sie einen Administrator, anderen Benutzern die Schreibberechtigung zu entziehen.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; patrí účtu %2. Požiadajte tento účet alebo správcu počítača, aby ho mohli meniť len váš účet a správca.</source>
        <translation>&quot;%1&quot; gehört dem Konto %2. Bitten Sie dieses Konto oder einen Administrator, es so einzurichten, dass nur Ihr Konto und der Administrator es ändern können.</translation>
    </message>
    <message>
        <source>Skontrolujte, čo obsahuje, a odoberte iným používateľom právo zápisu príkazom:
%1</source>
        <translation>Prüfen Sie den Inhalt und entziehen Sie anderen Benutzern die Schreibberechtigung mit dem Befehl:
%1</translation>
    </message>
    <message>
        <source>&quot;%1&quot; patrí účtu, ktorý tento menný priestor používateľov (user namespace, napríklad sandbox) nemapuje: môže to byť systém aj iný používateľ počítača a v mennom priestore sa to rozlíšiť nedá. Použite priečinok, ktorý patrí vášmu účtu, alebo spustite aplikáciu Movanta 2 mimo menného priestoru používateľov.</source>
        <translation>&quot;%1&quot; gehört einem Konto, das dieser Benutzer-Namensraum (user namespace, etwa eine Sandbox) nicht abbildet: Es kann das System oder ein anderer Benutzer des Computers sein, und im Namensraum lässt sich das nicht unterscheiden. Verwenden Sie einen Ordner, der Ihrem Konto gehört, oder starten Sie Movanta 2 außerhalb des Benutzer-Namensraums.</translation>
    </message>
</context>
<context>
    <name>ProductDetailDialog</name>
    <message>
        <source>Umiestnenie produktu</source>
        <translation>Adresse des Produkts</translation>
    </message>
    <message>
        <source>Názov produktu:</source>
        <translation>Produktname:</translation>
    </message>
    <message>
        <source>Umiestnenie:</source>
        <translation>Adresse:</translation>
    </message>
    <message>
        <source>Kopírovať umiestnenie</source>
        <translation>Adresse kopieren</translation>
    </message>
    <message>
        <source>Zavrieť</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>ProductSettingsDialog</name>
    <message>
        <source>Produkty</source>
        <translation>Produkte</translation>
    </message>
    <message>
        <source>Prehľad a nastavenie produktov</source>
        <translation>Übersicht und Einstellungen der Produkte</translation>
    </message>
    <message>
        <source>Zrušiť automatické spúšťanie aplikácií</source>
        <translation>Automatisches Starten von Anwendungen aufheben</translation>
    </message>
    <message>
        <source>Odinštalovať všetko</source>
        <translation>Alle deinstallieren</translation>
    </message>
    <message>
        <source>Zavrieť</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Názov</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Verzia</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Umiestnenie</source>
        <translation>Adresse</translation>
    </message>
    <message>
        <source>Vydavateľ</source>
        <translation>Herausgeber</translation>
    </message>
    <message>
        <source>lokálne</source>
        <translation>lokal</translation>
    </message>
    <message>
        <source>Viac</source>
        <translation>Mehr</translation>
    </message>
    <message>
        <source>Menej</source>
        <translation>Weniger</translation>
    </message>
    <message>
        <source>Otvoriť</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Odinštalovať</source>
        <translation>Deinstallieren</translation>
    </message>
    <message>
        <source>Odinštalácia produktu</source>
        <translation>Produktdeinstallation</translation>
    </message>
    <message>
        <source>Odinštalácia produktu prebehla úspešne.</source>
        <translation>Das Produkt wurde erfolgreich deinstalliert.</translation>
    </message>
    <message>
        <source>Produkt nebolo možné odinštalovať. Pravdepodobne je stále používaný.</source>
        <translation>Das Produkt konnte nicht deinstalliert werden. Es wird wahrscheinlich noch verwendet.</translation>
    </message>
    <message>
        <source>Skúste operáciu vykonať neskôr.</source>
        <translation>Versuchen Sie den Vorgang später erneut.</translation>
    </message>
    <message>
        <source>Odinštalácia produktov</source>
        <translation>Deinstallation der Produkte</translation>
    </message>
    <message>
        <source>Odinštalácia produktov prebehla úspešne.</source>
        <translation>Die Produkte wurden erfolgreich deinstalliert.</translation>
    </message>
    <message>
        <source>Jeden alebo viac produktov nebolo možné odinštalovať. Pravdepodobne sú stále používané.</source>
        <translation>Ein oder mehrere Produkte konnten nicht deinstalliert werden. Sie werden wahrscheinlich noch verwendet.</translation>
    </message>
    <message>
        <source>Spustenie aplikácie</source>
        <translation>Anwendung starten</translation>
    </message>
    <message>
        <source>Aplikáciu sa nepodarilo spustiť</source>
        <translation>Die Anwendung konnte nicht gestartet werden</translation>
    </message>
    <message>
        <source>Nastavenia automatického spúšťania</source>
        <translation>Einstellungen für den automatischen Start</translation>
    </message>
    <message>
        <source>Nastavenia automatického spúšťania aplikácií sa nepodarilo zrušiť.</source>
        <translation>Die Einstellungen für den automatischen Start von Anwendungen konnten nicht aufgehoben werden.</translation>
    </message>
    <message>
        <source>Nastavenia automatického spúšťania aplikácií boli zrušené.</source>
        <translation>Die Einstellungen für den automatischen Start von Anwendungen wurden aufgehoben.</translation>
    </message>
    <message>
        <source>Prebieha odinštalácia produktov...</source>
        <translation>Die Produkte werden deinstalliert...</translation>
    </message>
</context>
<context>
    <name>ProgressDialog</name>
    <message>
        <source>Aktuálny priebeh:</source>
        <translation>Aktueller Fortschritt:</translation>
    </message>
    <message>
        <source>Celkový priebeh:</source>
        <translation>Gesamtfortschritt:</translation>
    </message>
    <message>
        <source>Zrušiť</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Aktualizácia aplikácie Movanta 2</source>
        <translation>Aktualisierung von Movanta 2</translation>
    </message>
    <message>
        <source>Prebieha rušenie operácie...</source>
        <translation>Der Vorgang wird abgebrochen...</translation>
    </message>
</context>
<context>
    <name>QCommandLineParser</name>
    <message>
        <source>Usage: %1</source>
        <translation>Aufruf: %1</translation>
    </message>
    <message>
        <source>[options]</source>
        <translation>[Optionen]</translation>
    </message>
    <message>
        <source>Options:</source>
        <translation>Optionen:</translation>
    </message>
    <message>
        <source>Arguments:</source>
        <translation>Argumente:</translation>
    </message>
    <message>
        <source>Displays help on commandline options.</source>
        <translation>Zeigt die Hilfe zu den Befehlszeilenoptionen an.</translation>
    </message>
    <message>
        <source>Displays help including Qt specific options.</source>
        <translation>Zeigt die Hilfe einschließlich der Qt-spezifischen Optionen an.</translation>
    </message>
    <message>
        <source>Displays version information.</source>
        <translation>Zeigt die Versionsinformationen an.</translation>
    </message>
    <message>
        <source>Unknown option &apos;%1&apos;.</source>
        <translation>Unbekannte Option &apos;%1&apos;.</translation>
    </message>
    <message>
        <source>Unknown options: %1.</source>
        <translation>Unbekannte Optionen: %1.</translation>
    </message>
    <message>
        <source>Missing value after &apos;%1&apos;.</source>
        <translation>Fehlender Wert nach &apos;%1&apos;.</translation>
    </message>
    <message>
        <source>Unexpected value after &apos;%1&apos;.</source>
        <translation>Unerwarteter Wert nach &apos;%1&apos;.</translation>
    </message>
</context>
<context>
    <name>SettingsWindow</name>
    <message>
        <source>Nastavenia</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Kategórie nastavení</source>
        <translation>Einstellungskategorien</translation>
    </message>
    <message>
        <source>


Nastavenie
produktov</source>
        <translation>


Produkt-
einstellungen</translation>
    </message>
    <message>
        <source>


Všeobecné
nastavenia</source>
        <translation>


Allgemeine
Einstellungen</translation>
    </message>
    <message>
        <source>


Sieťové
nastavenia</source>
        <translation>


Netzwerk-
einstellungen</translation>
    </message>
    <message>
        <source>


Informácie
o aplikácii</source>
        <translation>


Informationen
zur Anwendung</translation>
    </message>
    <message>
        <source>Zavrieť</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>SqliteRepairMessages</name>
    <message>
        <source>Do adresára &quot;%1&quot; sa nedá zapisovať.</source>
        <translation>In den Ordner &quot;%1&quot; kann nicht geschrieben werden.</translation>
    </message>
    <message>
        <source>Do súboru &quot;%1&quot; sa nedá zapisovať.</source>
        <translation>In die Datei &quot;%1&quot; kann nicht geschrieben werden.</translation>
    </message>
    <message>
        <source>Súbor &quot;%1&quot; je poškodený a nepodarilo sa ho opraviť, preto sa do neho nič neuloží. Jeho obsah je uschovaný v súbore &quot;%2&quot;.</source>
        <translation>Die Datei &quot;%1&quot; ist beschädigt und konnte nicht repariert werden, daher wird nichts darin gespeichert. Ihr Inhalt wird in der Datei &quot;%2&quot; aufbewahrt.</translation>
    </message>
    <message>
        <source>Povoľte svojmu používateľskému účtu zapisovať do &quot;%1&quot; alebo sa obráťte na správcu počítača.</source>
        <translation>Erlauben Sie Ihrem Benutzerkonto, in &quot;%1&quot; zu schreiben, oder wenden Sie sich an den Administrator des Computers.</translation>
    </message>
    <message>
        <source>Súbor &quot;%1&quot; je poškodený a teraz sa nedá opraviť, lebo ho používa iný proces, preto sa do neho teraz nič neuloží.</source>
        <translation>Die Datei &quot;%1&quot; ist beschädigt und kann jetzt nicht repariert werden, weil ein anderer Prozess sie verwendet, daher wird vorerst nichts darin gespeichert.</translation>
    </message>
    <message>
        <source>Skúste to znova o chvíľu.</source>
        <translation>Versuchen Sie es in einem Moment erneut.</translation>
    </message>
</context>
<context>
    <name>StoreFolder</name>
    <message>
        <source>Nepodarilo sa vytvoriť priečinok &quot;%1&quot;.</source>
        <translation>Der Ordner &quot;%1&quot; konnte nicht erstellt werden.</translation>
    </message>
    <message>
        <source>Nepodarilo sa zistiť oprávnenia priečinka &quot;%1&quot;.</source>
        <translation>Die Berechtigungen des Ordners &quot;%1&quot; konnten nicht ermittelt werden.</translation>
    </message>
    <message>
        <source>Priečinok &quot;%1&quot; môžu meniť aj iní používatelia, preto sa z neho nič nespustí a nič sa doň nenainštaluje.</source>
        <translation>Den Ordner &quot;%1&quot; können auch andere Benutzer ändern, daher wird aus ihm nichts gestartet und in ihn nichts installiert.</translation>
    </message>
    <message>
        <source>Nepodarilo sa nastaviť oprávnenia priečinka &quot;%1&quot;.</source>
        <translation>Die Berechtigungen des Ordners &quot;%1&quot; konnten nicht gesetzt werden.</translation>
    </message>
    <message>
        <source>Súbor &quot;%1&quot; môžu meniť aj iní používatelia, preto sa podľa neho nič nespustí.</source>
        <translation>Die Datei &quot;%1&quot; kann auch von anderen Benutzern geändert werden, daher wird danach nichts ausgeführt.</translation>
    </message>
    <message>
        <source>Nepodarilo sa zistiť oprávnenia &quot;%1&quot;.</source>
        <translation>Die Berechtigungen von &quot;%1&quot; konnten nicht ermittelt werden.</translation>
    </message>
</context>
<context>
    <name>UpdateConfirmationDialog</name>
    <message>
        <source>Movanta 2</source>
        <translation>Movanta 2</translation>
    </message>
    <message>
        <source>Chcete nainštalovať novú verziu aplikácie Movanta 2?</source>
        <translation>Möchten Sie die neue Version von Movanta 2 installieren?</translation>
    </message>
    <message>
        <source>Názov aplikácie:</source>
        <translation>Anwendungsname:</translation>
    </message>
    <message>
        <source>Umiestnenie:</source>
        <translation>Adresse:</translation>
    </message>
    <message>
        <source>Nainštalovaná verzia:</source>
        <translation>Installierte Version:</translation>
    </message>
    <message>
        <source>Nová verzia:</source>
        <translation>Neue Version:</translation>
    </message>
    <message>
        <source>Poznámky k vydaniu:</source>
        <translation>Versionshinweise:</translation>
    </message>
    <message>
        <source>Aktualizovať</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Aktualizovať neskôr</source>
        <translation>Später aktualisieren</translation>
    </message>
    <message>
        <source>Podrobnosti o novej verzii aplikácie</source>
        <translation>Details zur neuen Version der Anwendung</translation>
    </message>
</context>
<context>
    <name>UpdateControllerWorker</name>
    <message>
        <source>Súbor &quot;%1&quot; je poškodený.</source>
        <translation>Die Datei &quot;%1&quot; ist beschädigt.</translation>
    </message>
    <message>
        <source>Prebieha aktualizácia produktu Movanta 2...</source>
        <translation>Movanta 2 wird aktualisiert...</translation>
    </message>
</context>
<context>
    <name>Utils</name>
    <message>
        <source>Nepodarilo sa spustiť program &quot;%1&quot;. Skontrolujte, či je nainštalovaný.</source>
        <translation>Das Programm &quot;%1&quot; konnte nicht gestartet werden. Überprüfen Sie, ob es installiert ist.</translation>
    </message>
</context>
<context>
    <name>WaitingDialog</name>
    <message>
        <source>Čakajte, prosím...</source>
        <translation>Bitte warten...</translation>
    </message>
</context>
<context>
    <name>WorkerController</name>
    <message>
        <source>Operácia bola zrušená.</source>
        <translation>Der Vorgang wurde abgebrochen.</translation>
    </message>
</context>
</TS>
