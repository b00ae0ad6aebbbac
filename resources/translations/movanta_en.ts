<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="sk_SK">
<context>
    <name>AboutDialog</name>
    <message>
        <source>O aplikácii</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Informácie o aplikácii</source>
        <translation>About the application</translation>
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
        <translation>License terms</translation>
    </message>
    <message>
        <source>Používateľská príručka</source>
        <translation>User manual (SK)</translation>
    </message>
    <message>
        <source>Tento produkt môže obsahovať nasledujúce komponenty tretích strán:</source>
        <translation>This product may contain the following third-party components:</translation>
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
        <translation>Close</translation>
    </message>
    <message>
        <source>Text licencie sa nepodarilo načítať zo súboru %1.</source>
        <translation>The license text could not be read from the file %1.</translation>
    </message>
</context>
<context>
    <name>ArchiveExtractor</name>
    <message>
        <source>Nepodarilo sa vytvoriť adresár &quot;%1&quot;.</source>
        <translation>Could not create the folder &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Nepodarilo sa nastaviť oprávnenia pre súbor &quot;%1&quot;.</source>
        <translation>Could not set the permissions of the file &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Nepodarilo sa zapísať súbory v adresári &quot;%1&quot; na disk.</source>
        <translation>Could not write the files in the folder &quot;%1&quot; to the disk.</translation>
    </message>
    <message>
        <source>Archív obsahuje súbor alebo adresár, ktorého názov je pre tento systém príliš dlhý: &quot;%1&quot;.</source>
        <translation>The archive holds a file or folder whose name is too long for this system: &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Obráťte sa na vydavateľa aplikácie.</source>
        <translation>Contact the publisher of the application.</translation>
    </message>
</context>
<context>
    <name>CancelConfirmationDialog</name>
    <message>
        <source>Prerušenie operácie</source>
        <translation>Interrupting the operation</translation>
    </message>
    <message>
        <source>Áno</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>Nie</source>
        <translation>No</translation>
    </message>
</context>
<context>
    <name>CertificateVerifier</name>
    <message>
        <source>Súbor nepodpísal jeho vydavateľ &quot;%1&quot;.</source>
        <translation>The file was not signed by its vendor &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Vydavateľ &quot;%1&quot; nemá dovolené vydať tento produkt.</source>
        <translation>The vendor &quot;%1&quot; is not allowed to publish this product.</translation>
    </message>
    <message>
        <source>Platnosť certifikátu, ktorým je súbor podpísaný, skončila.</source>
        <translation>The certificate the file is signed with has expired.</translation>
    </message>
    <message>
        <source>Platnosť certifikátu, ktorým je súbor podpísaný, sa ešte nezačala.</source>
        <translation>The certificate the file is signed with is not valid yet.</translation>
    </message>
    <message>
        <source>Certifikát, ktorým je súbor podpísaný, nie je určený na podpisovanie aplikácií.</source>
        <translation>The certificate the file is signed with is not meant for signing applications.</translation>
    </message>
    <message>
        <source>Súbor nepodpísal dôveryhodný vydavateľ.</source>
        <translation>The file was not signed by a trusted vendor.</translation>
    </message>
</context>
<context>
    <name>CredentialsDialog</name>
    <message>
        <source>Požadované overenie</source>
        <translation>Authentication required</translation>
    </message>
    <message>
        <source>Prihlasovacie meno</source>
        <translation>User name</translation>
    </message>
    <message>
        <source>Heslo</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Potvrdiť</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>Zrušiť</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Proxy server %1 požaduje zadanie vášho
prihlasovacieho mena a hesla.</source>
        <translation>The proxy server %1 requires your
user name and password.</translation>
    </message>
    <message>
        <source>Proxy server %1 požaduje zadanie vášho
prihlasovacieho mena a hesla pre &quot;%2&quot;.</source>
        <translation>The proxy server %1 requires your
user name and password for &quot;%2&quot;.</translation>
    </message>
    <message>
        <source>Server %1 požaduje zadanie vášho
prihlasovacieho mena a hesla.</source>
        <translation>The server %1 requires your
user name and password.</translation>
    </message>
    <message>
        <source>Server %1 požaduje zadanie vášho
prihlasovacieho mena a hesla pre &quot;%2&quot;.</source>
        <translation>The server %1 requires your
user name and password for &quot;%2&quot;.</translation>
    </message>
</context>
<context>
    <name>Database</name>
    <message>
        <source>Nedostatok voľného miesta na disku.</source>
        <translation>Not enough free space on the disk.</translation>
    </message>
    <message>
        <source>Nastavenie sa nepodarilo uložiť do súboru &quot;%1&quot;.</source>
        <translation>The setting could not be saved in the file &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Voľbu sa nepodarilo uložiť do súboru &quot;%1&quot;.</source>
        <translation>The choice could not be saved in the file &quot;%1&quot;.</translation>
    </message>
</context>
<context>
    <name>DiskSpace</name>
    <message>
        <source>Uvoľnite miesto na disku, na ktorom je priečinok &quot;%1&quot;.</source>
        <translation>Free some space on the disk that holds the folder &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Nedostatok voľného miesta na disku.</source>
        <translation>Not enough free space on the disk.</translation>
    </message>
</context>
<context>
    <name>DocumentLinks</name>
    <message>
        <source>Dokument sa nepodarilo otvoriť</source>
        <translation>The document could not be opened</translation>
    </message>
    <message>
        <source>V systéme nie je nastavený program, ktorý by dokument otvoril.</source>
        <translation>No program is set up on this system to open the document.</translation>
    </message>
    <message>
        <source>Otvorte adresu dokumentu v internetovom prehliadači.</source>
        <translation>Open the document&apos;s address in a web browser.</translation>
    </message>
</context>
<context>
    <name>DownloadManager</name>
    <message>
        <source>Zápis do adresára &quot;%1&quot; zlyhal.</source>
        <translation>Writing to the folder &quot;%1&quot; failed.</translation>
    </message>
    <message>
        <source>Server neposlal súbor &quot;%1&quot; včas: posiela údaje príliš pomaly alebo ich prestal posielať.</source>
        <translation>The server did not deliver the file &quot;%1&quot; in time: it sends data too slowly or has stopped sending it.</translation>
    </message>
    <message>
        <source>Skúste to znova neskôr. Ak problém pretrváva, obráťte sa na prevádzkovateľa servera.</source>
        <translation>Try again later. If the problem persists, contact the operator of the server.</translation>
    </message>
    <message>
        <source>Na disku s priečinkom &quot;%1&quot; nie je dosť voľného miesta: potrebných je %2, voľných je %3. Sťahovaný súbor má %4 a aplikácia Movanta 2 necháva na disku voľných %5.</source>
        <translation>The disk of the folder &quot;%1&quot; does not have enough free space: %2 is needed, %3 is free. The file being downloaded is %4, and Movanta 2 keeps %5 free on the disk.</translation>
    </message>
    <message>
        <source>Na disku s priečinkom &quot;%1&quot; nie je dosť voľného miesta: potrebných je %2, voľných je %3. Sťahovaný súbor má aspoň %4 a aplikácia Movanta 2 necháva na disku voľných %5.</source>
        <translation>The disk of the folder &quot;%1&quot; does not have enough free space: %2 is needed, %3 is free. The file being downloaded is at least %4, and Movanta 2 keeps %5 free on the disk.</translation>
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
        <translation>Log</translation>
    </message>
    <message>
        <source>Zrušiť</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Chyba</source>
        <translation>Error</translation>
    </message>
</context>
<context>
    <name>FileError</name>
    <message>
        <source>Čítanie zo súboru &quot;%1&quot; zlyhalo.</source>
        <translation>Reading from the file &quot;%1&quot; failed.</translation>
    </message>
    <message>
        <source>Zápis do súboru &quot;%1&quot; zlyhal.</source>
        <translation>Writing to the file &quot;%1&quot; failed.</translation>
    </message>
    <message>
        <source>Nepodarilo sa otvoriť súbor &quot;%1&quot;.</source>
        <translation>Could not open the file &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Nepodarilo sa odstrániť súbor &quot;%1&quot;.</source>
        <translation>Could not delete the file &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Nepodarilo sa premenovať súbor &quot;%1&quot;.</source>
        <translation>Could not rename the file &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Nepodarilo sa skopírovať súbor &quot;%1&quot;.</source>
        <translation>Could not copy the file &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Práca so súborom &quot;%1&quot; zlyhala.</source>
        <translation>An operation on the file &quot;%1&quot; failed.</translation>
    </message>
    <message>
        <source> Dôvod: Prístup odmietnutý.</source>
        <translation> Reason: Access denied.</translation>
    </message>
    <message>
        <source> Dôvod: Súbor alebo adresár nebol nájdený.</source>
        <translation> Reason: The file or folder was not found.</translation>
    </message>
    <message>
        <source> Dôvod: Súbor alebo adresár už existuje.</source>
        <translation> Reason: The file or folder already exists.</translation>
    </message>
    <message>
        <source> Dôvod: Neplatný názov súboru alebo adresára.</source>
        <translation> Reason: Invalid file or folder name.</translation>
    </message>
    <message>
        <source> Dôvod: Nedostatok voľného miesta.</source>
        <translation> Reason: Not enough free space.</translation>
    </message>
    <message>
        <source> Dôvod: Súbor je len na čítanie.</source>
        <translation> Reason: The file is read-only.</translation>
    </message>
    <message>
        <source> Dôvod: Súbor je používaný iným procesom.</source>
        <translation> Reason: The file is being used by another process.</translation>
    </message>
</context>
<context>
    <name>GeneralSettingsDialog</name>
    <message>
        <source>Všeobecné nastavenia</source>
        <translation>General settings</translation>
    </message>
    <message>
        <source>Jazyk</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>Automatická kontrola dostupnosti aktualizácií</source>
        <translation>Automatic check for updates</translation>
    </message>
    <message>
        <source>Čas</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>Deň</source>
        <translation>Day</translation>
    </message>
    <message>
        <source>Nikdy</source>
        <translation>Never</translation>
    </message>
    <message>
        <source>Denne</source>
        <translation>Daily</translation>
    </message>
    <message>
        <source>Týždenne</source>
        <translation>Weekly</translation>
    </message>
    <message>
        <source>Mesačne</source>
        <translation>Monthly</translation>
    </message>
    <message>
        <source>Pondelok</source>
        <translation>Monday</translation>
    </message>
    <message>
        <source>Utorok</source>
        <translation>Tuesday</translation>
    </message>
    <message>
        <source>Streda</source>
        <translation>Wednesday</translation>
    </message>
    <message>
        <source>Štvrtok</source>
        <translation>Thursday</translation>
    </message>
    <message>
        <source>Piatok</source>
        <translation>Friday</translation>
    </message>
    <message>
        <source>Sobota</source>
        <translation>Saturday</translation>
    </message>
    <message>
        <source>Nedeľa</source>
        <translation>Sunday</translation>
    </message>
    <message>
        <source>Ak máte záujem spustiť kontrolu dostupnosti aktualizácií teraz, kliknite na tlačidlo Skontrolovať aktualizácie.</source>
        <translation>To check for updates now, click the Check for updates button.</translation>
    </message>
    <message>
        <source>Skontrolovať aktualizácie</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>Zobraziť rozšírené nastavenia</source>
        <translation>Show advanced settings</translation>
    </message>
    <message>
        <source>Skryť rozšírené nastavenia</source>
        <translation>Hide advanced settings</translation>
    </message>
    <message>
        <source>Zaznamenávať udalosti</source>
        <translation>Log events</translation>
    </message>
    <message>
        <source>Otvoriť záznamy</source>
        <translation>Open the logs</translation>
    </message>
    <message>
        <source>Odstrániť nepotrebné súbory</source>
        <translation>Remove unneeded files</translation>
    </message>
    <message>
        <source>Pre nastavenia automatickej ponuky aktualizácií aplikácií pre ZUZ a spustenie kontroly dostupnosti aktualizácií aplikácií pre ZUZ si cez ponuku Štart otvorte aplikáciu Kestin.</source>
        <translation>To set up the automatic offer of updates of the applications for ZUZ and to check for updates of the applications for ZUZ, open the Kestin application from the Start menu.</translation>
    </message>
    <message>
        <source>Uložiť zmeny</source>
        <translation>Save changes</translation>
    </message>
    <message>
        <source>Zrušiť</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Nastavenie jazyka a rozšírené nastavenia</source>
        <translation>Language and advanced settings</translation>
    </message>
    <message>
        <source>Zmena jazyka sa prejaví pri ďalšom spustení aplikácie.</source>
        <translation>The change of language takes effect the next time the application starts.</translation>
    </message>
    <message>
        <source>Nepodarilo sa zapnúť zaznamenávanie udalostí.</source>
        <translation>Could not turn on event logging.</translation>
    </message>
    <message>
        <source>Nepodarilo sa vypnúť zaznamenávanie udalostí.</source>
        <translation>Could not turn off event logging.</translation>
    </message>
    <message>
        <source>Priečinok so záznamami sa nepodarilo otvoriť.</source>
        <translation>The folder with the logs could not be opened.</translation>
    </message>
    <message>
        <source>Otvorte tento priečinok v správcovi súborov.</source>
        <translation>Open this folder in a file manager.</translation>
    </message>
    <message>
        <source>Odstraňovanie nepotrebných súborov</source>
        <translation>Removing unneeded files</translation>
    </message>
    <message>
        <source>Prebieha odstraňovanie nepotrebných súborov...</source>
        <translation>Removing files that are no longer needed...</translation>
    </message>
    <message>
        <source>Odstránenie nepotrebných súborov prebehlo úspešne.</source>
        <translation>The unneeded files were removed successfully.</translation>
    </message>
    <message>
        <source>Jeden alebo viac súborov nebolo možné odstrániť.</source>
        <translation>One or more files could not be removed.</translation>
    </message>
    <message>
        <source>Skúste operáciu vykonať neskôr.</source>
        <translation>Try the operation again later.</translation>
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
        <translation>Close</translation>
    </message>
    <message>
        <source>Denník</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>Chyba</source>
        <translation>Error</translation>
    </message>
</context>
<context>
    <name>InstallationFileManager</name>
    <message>
        <source>Priečinok &quot;%1&quot; patrí inému účtu (%2), preto doň aplikácia Movanta 2 nemôže zapisovať.</source>
        <translation>The folder &quot;%1&quot; belongs to another account (%2), so Movanta 2 cannot write to it.</translation>
    </message>
    <message>
        <source>Súbor &quot;%1&quot; patrí inému účtu (%2), preto doň aplikácia Movanta 2 nemôže zapisovať.</source>
        <translation>The file &quot;%1&quot; belongs to another account (%2), so Movanta 2 cannot write to it.</translation>
    </message>
    <message>
        <source>Vráťte priečinok so súbormi aplikácie svojmu účtu príkazom:
sudo chown -R &quot;$USER&quot; %1</source>
        <translation>Give the folder with the application&apos;s files back to your account with the command:
sudo chown -R &quot;$USER&quot; %1</translation>
    </message>
</context>
<context>
    <name>InstallationManager</name>
    <message>
        <source>Čakanie na ukončenie aplikácie, ktorá používa jej predchádzajúcu inštaláciu.</source>
        <translation>Waiting for the application that uses its previous installation to end.</translation>
    </message>
    <message>
        <source>Identifikátor produktu &quot;%1&quot; je neplatný.</source>
        <translation>The product identifier &quot;%1&quot; is invalid.</translation>
    </message>
    <message>
        <source>Produkt &quot;%1&quot; sa nedá nainštalovať, lebo jeho adresár patrí produktu &quot;%2&quot;.</source>
        <translation>The product &quot;%1&quot; cannot be installed because its folder belongs to the product &quot;%2&quot;.</translation>
    </message>
    <message>
        <source>Prebieha inštalácia produktu %1...</source>
        <translation>Installing the product %1...</translation>
    </message>
    <message>
        <source>Čakanie na ukončenie inej inštalácie.</source>
        <translation>Waiting for another installation to finish.</translation>
    </message>
    <message>
        <source>Súbor &quot;%1&quot; je poškodený.</source>
        <translation>The file &quot;%1&quot; is damaged.</translation>
    </message>
    <message>
        <source>Archív &quot;%1&quot; sa nedá bezpečne stiahnuť, lebo nemá kontrolný súčet.</source>
        <translation>The archive &quot;%1&quot; cannot be downloaded safely because it has no checksum.</translation>
    </message>
    <message>
        <source>Príprava inštalácie.</source>
        <translation>Preparing the installation.</translation>
    </message>
    <message>
        <source>Sťahovanie archívu &quot;%1&quot;.</source>
        <translation>Downloading the archive &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Nepodarilo sa otvoriť súbor &quot;%1&quot;.</source>
        <translation>Could not open the file &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Skontrolujte svoje pripojenie na internet, prípadne proxy nastavenia v nastaveniach aplikácie
Movanta 2 v časti Sieťové nastavenia, alebo skontrolujte miesto na disku.</source>
        <translation>Check your internet connection or the proxy settings in the Network settings section of the
Movanta 2 settings, or check the free space on the disk.</translation>
    </message>
    <message>
        <source>Rozbaľovanie archívu &quot;%1&quot;.</source>
        <translation>Unpacking the archive &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Nepodarilo sa rozbaliť archív &quot;%1&quot;</source>
        <translation>Could not unpack the archive &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Skontrolujte miesto na disku.</source>
        <translation>Check the free space on the disk.</translation>
    </message>
    <message>
        <source>Inštalácia produktu úspešne ukončená.</source>
        <translation>The product was installed successfully.</translation>
    </message>
    <message>
        <source>Prebieha odinštalácia produktov...</source>
        <translation>Uninstalling the products...</translation>
    </message>
    <message>
        <source>Prebieha odstraňovanie nepotrebných súborov...</source>
        <translation>Removing files that are no longer needed...</translation>
    </message>
    <message>
        <source>Odstraňovanie nepoužívaných produktov...</source>
        <translation>Removing unused products...</translation>
    </message>
    <message>
        <source>Odstraňovanie dočasných súborov...</source>
        <translation>Removing temporary files...</translation>
    </message>
    <message>
        <source>Odstraňovanie neplatných odkazov na aplikácie...</source>
        <translation>Removing invalid application shortcuts...</translation>
    </message>
    <message>
        <source>Čakanie na ukončenie iného odstraňovania súborov alebo odinštalácie.</source>
        <translation>Waiting for another clean-up or uninstallation to finish.</translation>
    </message>
    <message>
        <source>Produkt &quot;%1&quot; od vydavateľa &quot;%2&quot; sa nedá nainštalovať, lebo v počítači je nainštalovaný produkt s tým istým identifikátorom od vydavateľa &quot;%3&quot;.</source>
        <translation>The product &quot;%1&quot; of the publisher &quot;%2&quot; cannot be installed because a product with the same identifier from the publisher &quot;%3&quot; is installed on this computer.</translation>
    </message>
    <message>
        <source>Ak ho chcete nahradiť, najprv ho odinštalujte v nastaveniach aplikácie Movanta 2 v časti Nastavenie produktov.</source>
        <translation>To replace it, first uninstall it in the settings of Movanta 2, in the Product settings section.</translation>
    </message>
    <message>
        <source>Produkt &quot;%1&quot; sa nedá nainštalovať, lebo jeho nainštalovanú verziu %2 sa nepodarilo prečítať.</source>
        <translation>The product &quot;%1&quot; cannot be installed because its installed version %2 could not be read.</translation>
    </message>
    <message>
        <source>Ak ho chcete nahradiť, odinštalujte všetky produkty v nastaveniach aplikácie Movanta 2 v časti Nastavenie produktov alebo vymažte priečinok &quot;%1&quot;.</source>
        <translation>To replace it, uninstall all products in the settings of Movanta 2, in the Product settings section, or delete the folder &quot;%1&quot;.</translation>
    </message>
</context>
<context>
    <name>InstallerWindow</name>
    <message>
        <source>Inštalácia aplikácie Movanta 2</source>
        <translation>Movanta 2 installation</translation>
    </message>
    <message>
        <source>Jazyk:</source>
        <translation>Language:</translation>
    </message>
    <message>
        <source>Súhlasím s licenčnými podmienkami</source>
        <translation>I accept the license terms</translation>
    </message>
    <message>
        <source>Odinštalovať</source>
        <translation>Uninstall</translation>
    </message>
    <message>
        <source>Inštalovať</source>
        <translation>Install</translation>
    </message>
    <message>
        <source>Zavrieť</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Príprava...</source>
        <translation>Preparing...</translation>
    </message>
    <message>
        <source>Priebeh inštalácie</source>
        <translation>Installation progress</translation>
    </message>
    <message>
        <source>Priebeh odinštalácie</source>
        <translation>Uninstallation progress</translation>
    </message>
    <message>
        <source>Odinštalácia prebehla úspešne</source>
        <translation>The uninstallation was successful</translation>
    </message>
    <message>
        <source>Inštalácia prebehla úspešne</source>
        <translation>The installation was successful</translation>
    </message>
    <message>
        <source>Pri odinštalácii sa vyskytli problémy. Vyriešte ich a spustite odinštaláciu znova.


Popis chyby:
</source>
        <translation>Problems occurred during the uninstallation. Resolve them and run the uninstallation again.


Error description:
</translation>
    </message>
    <message>
        <source>Pri inštalácii sa vyskytli problémy. Vyriešte ich a spustite inštaláciu znova.


Popis chyby:
</source>
        <translation>Problems occurred during the installation. Resolve them and run the installation again.


Error description:
</translation>
    </message>
    <message>
        <source>Odinštalácia zlyhala</source>
        <translation>The uninstallation failed</translation>
    </message>
    <message>
        <source>Inštalácia zlyhala</source>
        <translation>The installation failed</translation>
    </message>
    <message>
        <source>Inštalátor aplikácie Movanta 2. Bez volieb otvorí sprievodcu inštaláciou.</source>
        <translation>The Movanta 2 installer. Without options it opens the installation wizard.</translation>
    </message>
    <message>
        <source>Nainštalovať aplikáciu Movanta 2 (predvolená činnosť).</source>
        <translation>Install Movanta 2 (the default).</translation>
    </message>
    <message>
        <source>Odinštalovať aplikáciu Movanta 2.</source>
        <translation>Uninstall Movanta 2.</translation>
    </message>
    <message>
        <source>Nastaviť jazyk inštalátora na &lt;locale&gt;.</source>
        <translation>Set the language of the installer to &lt;locale&gt;.</translation>
    </message>
    <message>
        <source>Neznáma voľba: %1.</source>
        <translation>Unknown option: %1.</translation>
    </message>
    <message>
        <source>Neznáme voľby: %1.</source>
        <translation>Unknown options: %1.</translation>
    </message>
    <message>
        <source>Voľby inštalátora vypíše voľba --help.</source>
        <translation>The option --help lists the installer&apos;s options.</translation>
    </message>
    <message>
        <source>Jazyk &quot;%1&quot; nie je známy. Zadajte ho kódom jazyka, napríklad sk, en alebo de.</source>
        <translation>The language &quot;%1&quot; is not known. Give it as a language code, for example sk, en or de.</translation>
    </message>
    <message>
        <source>Inštaláciou aplikácie Movanta 2 súhlasíte s &lt;a href=&quot;%1&quot;&gt;licenčnými podmienkami&lt;/a&gt;. Pred inštaláciou si prečítajte &lt;a href=&quot;%2&quot;&gt;používateľskú príručku&lt;/a&gt;.</source>
        <translation>By installing Movanta 2 you accept the &lt;a href=&quot;%1&quot;&gt;license terms&lt;/a&gt;. Before the installation, read the &lt;a href=&quot;%2&quot;&gt;user manual&lt;/a&gt; (in Slovak).</translation>
    </message>
    <message>
        <source>Inštalovať alebo odinštalovať hneď, bez okien a bez grafického prostredia. Pri úspechu skončí s kódom 0, pri chybe s kódom 62 a na štandardný výstup zapíše popis chyby a za ním znak NUL.</source>
        <translation>Install or uninstall at once, without windows and without a graphical environment. Ends with code 0 on success; on failure with code 62, writing the error text followed by a NUL character to standard output.</translation>
    </message>
</context>
<context>
    <name>InstallerWorker</name>
    <message>
        <source>Kopírovanie súborov...</source>
        <translation>Copying files...</translation>
    </message>
    <message>
        <source>Odinštalovanie predchádzajúcej inštalácie...</source>
        <translation>Uninstalling the previous installation...</translation>
    </message>
    <message>
        <source>Odstraňovanie predchádzajúcej inštalácie...</source>
        <translation>Removing the previous installation...</translation>
    </message>
    <message>
        <source>Registrácia aplikácie...</source>
        <translation>Registering the application...</translation>
    </message>
    <message>
        <source>Odinštalovanie aplikácie Movanta 2...</source>
        <translation>Uninstalling Movanta 2...</translation>
    </message>
    <message>
        <source>Odstraňovanie aplikácie Movanta 2...</source>
        <translation>Removing Movanta 2...</translation>
    </message>
    <message>
        <source>Priečinok %1 nie je inštalačný balík aplikácie Movanta 2, chýba v ňom %2.</source>
        <translation>The folder %1 is not a Movanta 2 installation package, %2 is missing from it.</translation>
    </message>
    <message>
        <source>Program predchádzajúcej inštalácie &quot;%1&quot; sa nespustil: %2 Jej registráciu nahradila nová.</source>
        <translation>The earlier installation&apos;s program &quot;%1&quot; was not run: %2 The new registration has replaced its registration.</translation>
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
        <translation>Starting an application</translation>
    </message>
    <message>
        <source>Vyberte vami preferovanú aplikáciu na spustenie</source>
        <translation>Choose the application you prefer to run</translation>
    </message>
    <message>
        <source>Zapamätať voľbu aplikácie</source>
        <translation>Remember the choice of application</translation>
    </message>
    <message>
        <source>Zobraziť viac informácií</source>
        <translation>Show more information</translation>
    </message>
    <message>
        <source>Skryť viac informácií</source>
        <translation>Show less information</translation>
    </message>
    <message>
        <source>Denník</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>Nainštalovať a spustiť</source>
        <translation>Install and run</translation>
    </message>
    <message>
        <source>Spustiť offline</source>
        <translation>Run offline</translation>
    </message>
    <message>
        <source>Spustiť</source>
        <translation>Run</translation>
    </message>
    <message>
        <source>Zrušiť</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Chcete spustiť nasledovnú aplikáciu?</source>
        <translation>Do you want to run the following application?</translation>
    </message>
    <message>
        <source>Viac sa nepýtať</source>
        <translation>Don&apos;t ask again</translation>
    </message>
    <message>
        <source>&lt;Neznáme&gt;</source>
        <translation>&lt;Unknown&gt;</translation>
    </message>
    <message>
        <source>(odporúčané)</source>
        <translation>(recommended)</translation>
    </message>
    <message>
        <source>(%1, odporúčané)</source>
        <translation>(%1, recommended)</translation>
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
        <translation>Location</translation>
    </message>
    <message>
        <source>Vydavateľ</source>
        <translation>Publisher</translation>
    </message>
    <message>
        <source>lokálne</source>
        <translation>local</translation>
    </message>
</context>
<context>
    <name>LaunchControllerWorker</name>
    <message>
        <source>Nepodarilo sa spustiť aplikáciu.</source>
        <translation>Could not start the application.</translation>
    </message>
    <message>
        <source>Inštalácia aplikácie zlyhala.</source>
        <translation>The installation of the application failed.</translation>
    </message>
    <message>
        <source>Adresa &quot;%1&quot; nie je platná adresa aplikácie.</source>
        <translation>The address &quot;%1&quot; is not a valid application address.</translation>
    </message>
    <message>
        <source>Adresu &quot;%1&quot; nie je možné prečítať tak, ako je napísaná.</source>
        <translation>The address &quot;%1&quot; cannot be read as it is written.</translation>
    </message>
    <message>
        <source>Skontrolujte adresu. Znaky &quot;/&quot;, &quot;?&quot; a &quot;#&quot; v mene používateľa alebo v hesle a znak &quot;:&quot; v mene používateľa zapíšte ako %2F, %3F, %23 a %3A.</source>
        <translation>Check the address. Write the characters &quot;/&quot;, &quot;?&quot; and &quot;#&quot; in the user name or password, and &quot;:&quot; in the user name, as %2F, %3F, %23 and %3A.</translation>
    </message>
</context>
<context>
    <name>Logger</name>
    <message>
        <source>Chyba</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Nastala závažná chyba, aplikácia bude ukončená.</source>
        <translation>A serious error occurred; the application will be closed.</translation>
    </message>
</context>
<context>
    <name>LogsDialog</name>
    <message>
        <source>Denník</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>Kopírovať do schránky</source>
        <translation>Copy to clipboard</translation>
    </message>
    <message>
        <source>Zavrieť</source>
        <translation>Close</translation>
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
        <translation>Application URIs</translation>
    </message>
    <message>
        <source>Oddeľovač argumentov aplikácie</source>
        <translation>Separator of the application arguments</translation>
    </message>
    <message>
        <source>Argumenty aplikácie</source>
        <translation>Application arguments</translation>
    </message>
    <message>
        <source>Vykonať registráciu aplikácie Movanta 2.</source>
        <translation>Register Movanta 2.</translation>
    </message>
    <message>
        <source>Vykonať odregistráciu aplikácie Movanta 2.</source>
        <translation>Unregister Movanta 2.</translation>
    </message>
    <message>
        <source>Vykonať registráciu alebo odregistráciu pre všetkých používateľov namiesto pre aktuálneho používateľa.</source>
        <translation>Register or unregister for all users instead of the current user.</translation>
    </message>
    <message>
        <source>Nastaviť jazyk aplikácie Movanta 2 na &lt;locale&gt;.</source>
        <translation>Set the language of Movanta 2 to &lt;locale&gt;.</translation>
    </message>
    <message>
        <source>Spustenie aplikácie</source>
        <translation>Starting an application</translation>
    </message>
    <message>
        <source>Aktualizácia aplikácie</source>
        <translation>Application update</translation>
    </message>
    <message>
        <source>Chcete naozaj prerušiť aktualizáciu produktu Movanta 2?</source>
        <translation>Do you really want to interrupt the update of Movanta 2?</translation>
    </message>
    <message>
        <source>Nie sú dostupné žiadne vhodné aplikácie na spustenie.</source>
        <translation>No suitable applications are available to run.</translation>
    </message>
    <message>
        <source>Aplikácia neočakávane skončila.</source>
        <translation>The application ended unexpectedly.</translation>
    </message>
    <message>
        <source>Nepodarilo sa nainštalovať alebo spustiť aplikáciu.</source>
        <translation>Could not install or start the application.</translation>
    </message>
    <message>
        <source>V prípade pretrvávajúcej chyby kontaktujte technickú podporu.</source>
        <translation>If the error persists, contact technical support.</translation>
    </message>
    <message>
        <source>Inštalácia aktualizácie</source>
        <translation>Update installation</translation>
    </message>
    <message>
        <source>&lt;div&gt;Inštalácia aktualizácie aplikácie Movanta 2 bola &lt;b&gt;úspešne dokončená.&lt;/b&gt;&lt;/div&gt;</source>
        <translation>&lt;div&gt;The installation of the Movanta 2 update &lt;b&gt;was completed successfully.&lt;/b&gt;&lt;/div&gt;</translation>
    </message>
    <message>
        <source>Kontrola aktualizácie</source>
        <translation>Update check</translation>
    </message>
    <message>
        <source>&lt;div&gt;Máte nainštalovanú &lt;b&gt;najnovšiu verziu&lt;/b&gt; aplikácie Movanta 2.&lt;/div&gt;</source>
        <translation>&lt;div&gt;You have the &lt;b&gt;latest version&lt;/b&gt; of Movanta 2 installed.&lt;/div&gt;</translation>
    </message>
    <message>
        <source>&lt;div&gt;Inštalácia aktualizácie aplikácie Movanta 2 bola &lt;b&gt;prerušená.&lt;/b&gt; Proces aktualizácie prosím zopakujte.&lt;/div&gt;</source>
        <translation>&lt;div&gt;The installation of the Movanta 2 update &lt;b&gt;was interrupted.&lt;/b&gt; Please run the update again.&lt;/div&gt;</translation>
    </message>
    <message>
        <source>Počas inštalácie aktualizácie aplikácie Movanta 2 sa vyskytla chyba.</source>
        <translation>An error occurred while installing the Movanta 2 update.</translation>
    </message>
    <message>
        <source>Zopakovať kontrolu</source>
        <translation>Check again</translation>
    </message>
    <message>
        <source>Pozrite %1 --help.</source>
        <translation>See %1 --help.</translation>
    </message>
    <message>
        <source>Prijíma sa kvôli zlučiteľnosti, nemá žiadny účinok.</source>
        <translation>Accepted for compatibility; it has no effect.</translation>
    </message>
</context>
<context>
    <name>NetworkSettingsDialog</name>
    <message>
        <source>Sieťové nastavenia</source>
        <translation>Network settings</translation>
    </message>
    <message>
        <source>Nastavenia prístupu k sieti Internet</source>
        <translation>Internet access settings</translation>
    </message>
    <message>
        <source>Automatická detekcia</source>
        <translation>Automatic detection</translation>
    </message>
    <message>
        <source>Priame spojenie</source>
        <translation>Direct connection</translation>
    </message>
    <message>
        <source>Manuálne nastavenie proxy servera</source>
        <translation>Manual proxy server configuration</translation>
    </message>
    <message>
        <source>Proxy server</source>
        <translation>Proxy server</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Nepoužívať proxy pre</source>
        <translation>No proxy for</translation>
    </message>
    <message>
        <source>Automatická konfigurácia proxy pomocou súboru PAC</source>
        <translation>Automatic proxy configuration with a PAC file</translation>
    </message>
    <message>
        <source>Umiestnenie súboru</source>
        <translation>File location</translation>
    </message>
    <message>
        <source>Uložiť zmeny</source>
        <translation>Save changes</translation>
    </message>
    <message>
        <source>Zrušiť</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>OzloFile</name>
    <message>
        <source>Kontrola vydavateľa aplikácie zlyhala.</source>
        <translation>The check of the application&apos;s publisher failed.</translation>
    </message>
    <message>
        <source>Súbor nie je podpísaný.</source>
        <translation>The file is not signed.</translation>
    </message>
    <message>
        <source>Podpis súboru nie je platný.</source>
        <translation>The signature of the file is not valid.</translation>
    </message>
    <message>
        <source>Podpis súboru nepokrýva celý jeho obsah.</source>
        <translation>The signature of the file does not cover all of its content.</translation>
    </message>
</context>
<context>
    <name>OzloLauncher</name>
    <message>
        <source>Produkt &quot;%1&quot; nemôže použiť produkt &quot;%2&quot; iného vydavateľa, lebo ho neuvádza vo svojej podpísanej časti.</source>
        <translation>The product &quot;%1&quot; cannot use the product &quot;%2&quot; of another publisher because it does not name it in its signed part.</translation>
    </message>
    <message>
        <source>Pri kontrole dostupnosti aktualizácie aplikácie nastala chyba.</source>
        <translation>An error occurred while checking whether an update of the application is available.</translation>
    </message>
    <message>
        <source>
Dôvod: </source>
        <translation>
Reason: </translation>
    </message>
    <message>
        <source>Aplikáciu nie je možné nainštalovať, pretože nie sú splnené všetky systémové požiadavky.</source>
        <translation>The application cannot be installed because not all system requirements are met.</translation>
    </message>
    <message>
        <source>Nainštalovaná verzia %2 produktu &quot;%1&quot; čaká po prerušenej inštalácii na obnovenie. Skúste to znova o minútu.</source>
        <translation>The installed version %2 of the product &quot;%1&quot; is waiting to be restored after an interrupted installation. Try again in a minute.</translation>
    </message>
</context>
<context>
    <name>OzloManager</name>
    <message>
        <source>Nepodarilo sa otvoriť súbor &quot;%1&quot;.</source>
        <translation>Could not open the file &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Skontrolujte svoje pripojenie na internet, prípadne proxy nastavenia v nastaveniach aplikácie
Movanta 2 v časti Sieťové nastavenia, alebo skontrolujte miesto na disku.</source>
        <translation>Check your internet connection or the proxy settings in the Network settings section of the
Movanta 2 settings, or check the free space on the disk.</translation>
    </message>
    <message>
        <source>Súbor &quot;%1&quot; je poškodený.</source>
        <translation>The file &quot;%1&quot; is damaged.</translation>
    </message>
    <message>
        <source>Súbor sa na serveri nenašiel (HTTP 404).</source>
        <translation>The file was not found on the server (HTTP 404).</translation>
    </message>
</context>
<context>
    <name>PrivatePath</name>
    <message>
        <source>Nepodarilo sa zistiť oprávnenia &quot;%1&quot;.</source>
        <translation>Could not find out the permissions of &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; môžu meniť aj iní používatelia, preto sa z neho nič nečíta ani nespúšťa.</source>
        <translation>&quot;%1&quot; can be changed by other users, so nothing is read from it or run from it.</translation>
    </message>
    <message>
        <source>Zabezpečte, aby &quot;%1&quot; mohol meniť len váš účet a správca počítača.</source>
        <translation>Make sure that only your account and the administrator can change &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; patrí správcovi počítača (účet %2). Požiadajte správcu, aby iným používateľom odobral právo zápisu doň.</source>
        <translation>&quot;%1&quot; belongs to the administrator (account %2). Ask an administrator to take write permission from other users.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; patrí účtu %2. Požiadajte tento účet alebo správcu počítača, aby ho mohli meniť len váš účet a správca.</source>
        <translation>&quot;%1&quot; belongs to the account %2. Ask that account or an administrator to make it changeable only by your account and the administrator.</translation>
    </message>
    <message>
        <source>Skontrolujte, čo obsahuje, a odoberte iným používateľom právo zápisu príkazom:
%1</source>
        <translation>Check what it holds and take write permission from other users with the command:
%1</translation>
    </message>
    <message>
        <source>&quot;%1&quot; patrí účtu, ktorý tento menný priestor používateľov (user namespace, napríklad sandbox) nemapuje: môže to byť systém aj iný používateľ počítača a v mennom priestore sa to rozlíšiť nedá. Použite priečinok, ktorý patrí vášmu účtu, alebo spustite aplikáciu Movanta 2 mimo menného priestoru používateľov.</source>
        <translation>&quot;%1&quot; belongs to an account that this user namespace (a sandbox, say) does not map: it may be the system or another user of the computer, and inside the namespace that cannot be told apart. Use a folder that belongs to your account, or run Movanta 2 outside the user namespace.</translation>
    </message>
</context>
<context>
    <name>ProductDetailDialog</name>
    <message>
        <source>Umiestnenie produktu</source>
        <translation>Product location</translation>
    </message>
    <message>
        <source>Názov produktu:</source>
        <translation>Product name:</translation>
    </message>
    <message>
        <source>Umiestnenie:</source>
        <translation>Location:</translation>
    </message>
    <message>
        <source>Kopírovať umiestnenie</source>
        <translation>Copy location</translation>
    </message>
    <message>
        <source>Zavrieť</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>ProductSettingsDialog</name>
    <message>
        <source>Produkty</source>
        <translation>Products</translation>
    </message>
    <message>
        <source>Prehľad a nastavenie produktov</source>
        <translation>Overview and settings of the products</translation>
    </message>
    <message>
        <source>Zrušiť automatické spúšťanie aplikácií</source>
        <translation>Cancel automatic starting of applications</translation>
    </message>
    <message>
        <source>Odinštalovať všetko</source>
        <translation>Uninstall all</translation>
    </message>
    <message>
        <source>Zavrieť</source>
        <translation>Close</translation>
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
        <translation>Location</translation>
    </message>
    <message>
        <source>Vydavateľ</source>
        <translation>Publisher</translation>
    </message>
    <message>
        <source>lokálne</source>
        <translation>local</translation>
    </message>
    <message>
        <source>Viac</source>
        <translation>More</translation>
    </message>
    <message>
        <source>Menej</source>
        <translation>Less</translation>
    </message>
    <message>
        <source>Otvoriť</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Odinštalovať</source>
        <translation>Uninstall</translation>
    </message>
    <message>
        <source>Odinštalácia produktu</source>
        <translation>Product uninstallation</translation>
    </message>
    <message>
        <source>Odinštalácia produktu prebehla úspešne.</source>
        <translation>The product was uninstalled successfully.</translation>
    </message>
    <message>
        <source>Produkt nebolo možné odinštalovať. Pravdepodobne je stále používaný.</source>
        <translation>The product could not be uninstalled. It is probably still in use.</translation>
    </message>
    <message>
        <source>Skúste operáciu vykonať neskôr.</source>
        <translation>Try the operation again later.</translation>
    </message>
    <message>
        <source>Odinštalácia produktov</source>
        <translation>Uninstallation of products</translation>
    </message>
    <message>
        <source>Odinštalácia produktov prebehla úspešne.</source>
        <translation>The products were uninstalled successfully.</translation>
    </message>
    <message>
        <source>Jeden alebo viac produktov nebolo možné odinštalovať. Pravdepodobne sú stále používané.</source>
        <translation>One or more products could not be uninstalled. They are probably still in use.</translation>
    </message>
    <message>
        <source>Spustenie aplikácie</source>
        <translation>Starting an application</translation>
    </message>
    <message>
        <source>Aplikáciu sa nepodarilo spustiť</source>
        <translation>The application could not be started</translation>
    </message>
    <message>
        <source>Nastavenia automatického spúšťania</source>
        <translation>Automatic start settings</translation>
    </message>
    <message>
        <source>Nastavenia automatického spúšťania aplikácií sa nepodarilo zrušiť.</source>
        <translation>The automatic start settings of the applications could not be cancelled.</translation>
    </message>
    <message>
        <source>Nastavenia automatického spúšťania aplikácií boli zrušené.</source>
        <translation>The automatic start settings of the applications were cancelled.</translation>
    </message>
    <message>
        <source>Prebieha odinštalácia produktov...</source>
        <translation>Uninstalling the products...</translation>
    </message>
</context>
<context>
    <name>ProgressDialog</name>
    <message>
        <source>Aktuálny priebeh:</source>
        <translation>Current progress:</translation>
    </message>
    <message>
        <source>Celkový priebeh:</source>
        <translation>Overall progress:</translation>
    </message>
    <message>
        <source>Zrušiť</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Aktualizácia aplikácie Movanta 2</source>
        <translation>Movanta 2 update</translation>
    </message>
    <message>
        <source>Prebieha rušenie operácie...</source>
        <translation>Cancelling the operation...</translation>
    </message>
</context>
<context>
    <name>QCommandLineParser</name>
    <message>
        <source>Usage: %1</source>
        <translation>Usage: %1</translation>
    </message>
    <message>
        <source>[options]</source>
        <translation>[options]</translation>
    </message>
    <message>
        <source>Options:</source>
        <translation>Options:</translation>
    </message>
    <message>
        <source>Arguments:</source>
        <translation>Arguments:</translation>
    </message>
    <message>
        <source>Displays help on commandline options.</source>
        <translation>Displays help on commandline options.</translation>
    </message>
    <message>
        <source>Displays help including Qt specific options.</source>
        <translation>Displays help including Qt specific options.</translation>
    </message>
    <message>
        <source>Displays version information.</source>
        <translation>Displays version information.</translation>
    </message>
    <message>
        <source>Unknown option &apos;%1&apos;.</source>
        <translation>Unknown option &apos;%1&apos;.</translation>
    </message>
    <message>
        <source>Unknown options: %1.</source>
        <translation>Unknown options: %1.</translation>
    </message>
    <message>
        <source>Missing value after &apos;%1&apos;.</source>
        <translation>Missing value after &apos;%1&apos;.</translation>
    </message>
    <message>
        <source>Unexpected value after &apos;%1&apos;.</source>
        <translation>Unexpected value after &apos;%1&apos;.</translation>
    </message>
</context>
<context>
    <name>SettingsWindow</name>
    <message>
        <source>Nastavenia</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Kategórie nastavení</source>
        <translation>Settings categories</translation>
    </message>
    <message>
        <source>


Nastavenie
produktov</source>
        <translation>


Product
settings</translation>
    </message>
    <message>
        <source>


Všeobecné
nastavenia</source>
        <translation>


General
settings</translation>
    </message>
    <message>
        <source>


Sieťové
nastavenia</source>
        <translation>


Network
settings</translation>
    </message>
    <message>
        <source>


Informácie
o aplikácii</source>
        <translation>


About the
application</translation>
    </message>
    <message>
        <source>Zavrieť</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>SqliteRepairMessages</name>
    <message>
        <source>Do adresára &quot;%1&quot; sa nedá zapisovať.</source>
        <translation>The folder &quot;%1&quot; cannot be written to.</translation>
    </message>
    <message>
        <source>Do súboru &quot;%1&quot; sa nedá zapisovať.</source>
        <translation>The file &quot;%1&quot; cannot be written.</translation>
    </message>
    <message>
        <source>Súbor &quot;%1&quot; je poškodený a nepodarilo sa ho opraviť, preto sa do neho nič neuloží. Jeho obsah je uschovaný v súbore &quot;%2&quot;.</source>
        <translation>The file &quot;%1&quot; is damaged and could not be repaired, so nothing will be saved in it. Its content is kept in the file &quot;%2&quot;.</translation>
    </message>
    <message>
        <source>Povoľte svojmu používateľskému účtu zapisovať do &quot;%1&quot; alebo sa obráťte na správcu počítača.</source>
        <translation>Allow your user account to write to &quot;%1&quot;, or ask the administrator of the computer.</translation>
    </message>
    <message>
        <source>Súbor &quot;%1&quot; je poškodený a teraz sa nedá opraviť, lebo ho používa iný proces, preto sa do neho teraz nič neuloží.</source>
        <translation>The file &quot;%1&quot; is damaged and cannot be repaired now because another process is using it, so nothing will be saved in it for now.</translation>
    </message>
    <message>
        <source>Skúste to znova o chvíľu.</source>
        <translation>Try again in a moment.</translation>
    </message>
</context>
<context>
    <name>StoreFolder</name>
    <message>
        <source>Nepodarilo sa vytvoriť priečinok &quot;%1&quot;.</source>
        <translation>Could not create the folder &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Nepodarilo sa zistiť oprávnenia priečinka &quot;%1&quot;.</source>
        <translation>Could not determine the permissions of the folder &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Priečinok &quot;%1&quot; môžu meniť aj iní používatelia, preto sa z neho nič nespustí a nič sa doň nenainštaluje.</source>
        <translation>Other users can change the folder &quot;%1&quot;, so nothing is run from it or installed into it.</translation>
    </message>
    <message>
        <source>Nepodarilo sa nastaviť oprávnenia priečinka &quot;%1&quot;.</source>
        <translation>Could not set the permissions of the folder &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Súbor &quot;%1&quot; môžu meniť aj iní používatelia, preto sa podľa neho nič nespustí.</source>
        <translation>Other users can change the file &quot;%1&quot;, so nothing is run by it.</translation>
    </message>
    <message>
        <source>Nepodarilo sa zistiť oprávnenia &quot;%1&quot;.</source>
        <translation>Could not find out the permissions of &quot;%1&quot;.</translation>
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
        <translation>Do you want to install the new version of Movanta 2?</translation>
    </message>
    <message>
        <source>Názov aplikácie:</source>
        <translation>Application name:</translation>
    </message>
    <message>
        <source>Umiestnenie:</source>
        <translation>Location:</translation>
    </message>
    <message>
        <source>Nainštalovaná verzia:</source>
        <translation>Installed version:</translation>
    </message>
    <message>
        <source>Nová verzia:</source>
        <translation>New version:</translation>
    </message>
    <message>
        <source>Poznámky k vydaniu:</source>
        <translation>Release notes:</translation>
    </message>
    <message>
        <source>Aktualizovať</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>Aktualizovať neskôr</source>
        <translation>Update later</translation>
    </message>
    <message>
        <source>Podrobnosti o novej verzii aplikácie</source>
        <translation>Details of the new version of the application</translation>
    </message>
</context>
<context>
    <name>UpdateControllerWorker</name>
    <message>
        <source>Súbor &quot;%1&quot; je poškodený.</source>
        <translation>The file &quot;%1&quot; is damaged.</translation>
    </message>
    <message>
        <source>Prebieha aktualizácia produktu Movanta 2...</source>
        <translation>Updating Movanta 2...</translation>
    </message>
</context>
<context>
    <name>Utils</name>
    <message>
        <source>Nepodarilo sa spustiť program &quot;%1&quot;. Skontrolujte, či je nainštalovaný.</source>
        <translation>Could not start the program &quot;%1&quot;. Check that it is installed.</translation>
    </message>
</context>
<context>
    <name>WaitingDialog</name>
    <message>
        <source>Čakajte, prosím...</source>
        <translation>Please wait...</translation>
    </message>
</context>
<context>
    <name>WorkerController</name>
    <message>
        <source>Operácia bola zrušená.</source>
        <translation>The operation was cancelled.</translation>
    </message>
</context>
</TS>
