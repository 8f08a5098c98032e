<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="pl">
<context>
    <name>QueueCellDelegate</name>
    <message>
        <source>Wstrzymana</source>
        <translation>Held</translation>
    </message>
</context>
<context>
    <name>TForm3</name>
    <message>
        <source>W katalogu roboczym nie znaleziono programu Parcelwick</source>
        <translation>The Parcelwick program was not found in the working folder</translation>
    </message>
    <message>
        <source>Parcelwick został zarejestrowany w systemie</source>
        <translation>Parcelwick has been registered with the system</translation>
    </message>
    <message>
        <source>Parcelwick został wyrejestrowany z systemu</source>
        <translation>Parcelwick has been unregistered from the system</translation>
    </message>
    <message>
        <source>Rejestracja Parcelwick II</source>
        <translation>Parcelwick II registration</translation>
    </message>
    <message>
        <source>Zarejestruj</source>
        <translation>Register</translation>
    </message>
    <message>
        <source>Wyrejestruj</source>
        <translation>Unregister</translation>
    </message>
    <message>
        <source>Dodaj do autostartu</source>
        <translation>Add to autostart</translation>
    </message>
    <message>
        <source>Usuń z autostartu</source>
        <translation>Remove from autostart</translation>
    </message>
    <message>
        <source>Rejestracja w systemie</source>
        <translation>System registration</translation>
    </message>
    <message>
        <source>Rejestracja Parcelwick w systemie nie powiodła się.</source>
        <translation>Registering Parcelwick with the system failed.</translation>
    </message>
    <message>
        <source>Wyrejestrowanie Parcelwick z systemu nie powiodło się.</source>
        <translation>Unregistering Parcelwick from the system failed.</translation>
    </message>
    <message>
        <source>Kod wyjścia programu: %1.</source>
        <translation>The program&apos;s exit code: %1.</translation>
    </message>
    <message>
        <source>Program zakończył się awaryjnie.</source>
        <translation>The program crashed.</translation>
    </message>
    <message>
        <source>Program nie zakończył pracy w ciągu %1 s i został zatrzymany.</source>
        <translation>The program did not finish within %1 s and was stopped.</translation>
    </message>
</context>
<context>
    <name>TFrmConfig</name>
    <message>
        <source>Hasło</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Inny</source>
        <translation>Other</translation>
    </message>
    <message>
        <source>Niepotrzebny dla klienta publicznego</source>
        <translation>Not needed for a public client</translation>
    </message>
    <message>
        <source>Token dostępu daje polecenie OAuth2TokenCommand z pliku ustawień.</source>
        <translation>The access token comes from the command OAuth2TokenCommand of the settings file.</translation>
    </message>
    <message>
        <source>Zaloguj…</source>
        <translation>Sign in…</translation>
    </message>
    <message>
        <source>Logowanie</source>
        <translation>Sign-in</translation>
    </message>
    <message>
        <source>Dostawca</source>
        <translation>Provider</translation>
    </message>
    <message>
        <source>Identyfikator klienta</source>
        <translation>Client ID</translation>
    </message>
    <message>
        <source>Sekret klienta</source>
        <translation>Client secret</translation>
    </message>
    <message>
        <source>Adres autoryzacji</source>
        <translation>Authorization address</translation>
    </message>
    <message>
        <source>Adres tokenu</source>
        <translation>Token address</translation>
    </message>
    <message>
        <source>Zakres</source>
        <translation>Scope</translation>
    </message>
    <message>
        <source>Zalogowano</source>
        <translation>Signed in</translation>
    </message>
    <message>
        <source>Nie zalogowano</source>
        <translation>Not signed in</translation>
    </message>
    <message>
        <source>Dokończ logowanie w przeglądarce. Jeśli się nie otworzyła, otwórz ten adres:</source>
        <translation>Finish signing in in the browser. If it did not open, open this address:</translation>
    </message>
    <message>
        <source>Gdy przeglądarka nie wróci do programu, wklej tu adres, który pokazuje po zalogowaniu (albo sam kod):</source>
        <translation>If the browser does not come back to the program, paste here the address it shows after signing in (or the code alone):</translation>
    </message>
    <message>
        <source>Użyj</source>
        <translation>Use</translation>
    </message>
    <message>
        <source>Anuluj</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Wyślij wiadomość testową</source>
        <translation>Send a test message</translation>
    </message>
    <message>
        <source>Konfiguracja programu</source>
        <translation>Program settings</translation>
    </message>
    <message>
        <source>Zapisz i &amp;zamknij</source>
        <translation>Save and &amp;close</translation>
    </message>
    <message>
        <source>UStawienia SMS</source>
        <translation>SMS settings</translation>
    </message>
    <message>
        <source>Poczta e-mail</source>
        <translation>E-mail</translation>
    </message>
    <message>
        <source>Wybór operatora</source>
        <translation>Operator</translation>
    </message>
    <message>
        <source>Brak obsługi SMS</source>
        <translation>No SMS</translation>
    </message>
    <message>
        <source>Wysyłka SMS jest wyłączona.</source>
        <translation>Sending SMS is switched off.</translation>
    </message>
    <message>
        <source>Konfiguracja usługi &quot;%1&quot;</source>
        <translation>Settings of the &quot;%1&quot; service</translation>
    </message>
    <message>
        <source>Zamieniaj polskie znaki diakrytyczne na pozbawione akcentów</source>
        <translation>Replace Polish diacritics with unaccented letters</translation>
    </message>
    <message>
        <source>Nazwa użytkownika</source>
        <translation>User name</translation>
    </message>
    <message>
        <source>Nadawca *</source>
        <translation>Sender *</translation>
    </message>
    <message>
        <source>Adres usługi SMS</source>
        <translation>SMS service address</translation>
    </message>
    <message>
        <source>Typ wiadomości SMS</source>
        <translation>SMS message type</translation>
    </message>
    <message>
        <source>Kanał transmisji</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>Nieużywane</source>
        <translation>Not used</translation>
    </message>
    <message>
        <source>Serwer pocztowy</source>
        <translation>Mail server</translation>
    </message>
    <message>
        <source>Wysyłka za pomocą poczty elektronicznej jest wyłączona.</source>
        <translation>Sending by e-mail is switched off.</translation>
    </message>
    <message>
        <source>Konfiguracja serwera SMTP</source>
        <translation>SMTP server settings</translation>
    </message>
    <message>
        <source>Nazwa wyświetlana</source>
        <translation>Display name</translation>
    </message>
    <message>
        <source>Adres serwera poczty</source>
        <translation>Mail server address</translation>
    </message>
    <message>
        <source>Adres e-mail</source>
        <translation>E-mail address</translation>
    </message>
    <message>
        <source>Nazwa</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Serwer SMTP</source>
        <translation>SMTP server</translation>
    </message>
    <message>
        <source>Użytkownik</source>
        <translation>User</translation>
    </message>
    <message>
        <source>Wersja szyfrowania SSL</source>
        <translation>SSL encryption version</translation>
    </message>
    <message>
        <source>SHA-256, np. z: openssl x509 -noout -fingerprint -sha256</source>
        <translation>SHA-256, e.g. from: openssl x509 -noout -fingerprint -sha256</translation>
    </message>
    <message>
        <source>Certyfikat serwera o tym odcisku jest zaufany bez względu na wystawcę i nazwę; żaden inny nie jest.</source>
        <translation>A server certificate with this fingerprint is trusted whatever its issuer and name; no other is.</translation>
    </message>
    <message>
        <source>Plik PEM (opcjonalnie)</source>
        <translation>PEM file (optional)</translation>
    </message>
    <message>
        <source>Odcisk certyfikatu</source>
        <translation>Certificate fingerprint</translation>
    </message>
    <message>
        <source>Certyfikat klienta</source>
        <translation>Client certificate</translation>
    </message>
    <message>
        <source>Klucz klienta</source>
        <translation>Client key</translation>
    </message>
    <message>
        <source>Konfiguracja Outlook/EXCHANGE</source>
        <translation>Outlook/EXCHANGE settings</translation>
    </message>
    <message>
        <source>Nazwa profilu</source>
        <translation>Profile name</translation>
    </message>
    <message>
        <source>Hasło użytkownika</source>
        <translation>User password</translation>
    </message>
    <message>
        <source>&lt;b&gt;Uwaga!&lt;/b&gt;&lt;br&gt;Jeśli logujesz się do lokalnego profilu MS Outlook, &lt;br&gt;nazwę użytkownika oraz hasło należy zostawić puste.&lt;br&gt;&lt;br&gt;Pola należy wypełnić &lt;b&gt;wyłącznie&lt;/b&gt; w przypadku logowania się do profilu MS Exchange.</source>
        <translation>&lt;b&gt;Note!&lt;/b&gt;&lt;br&gt;If you sign in to a local MS Outlook profile, &lt;br&gt;leave the user name and the password empty.&lt;br&gt;&lt;br&gt;Fill in the fields &lt;b&gt;only&lt;/b&gt; when signing in to an MS Exchange profile.</translation>
    </message>
    <message>
        <source>Logowanie OAuth 2.0</source>
        <translation>OAuth 2.0 sign-in</translation>
    </message>
    <message>
        <source>Dodaj…</source>
        <translation>Add…</translation>
    </message>
    <message>
        <source>Zmień nazwę…</source>
        <translation>Rename…</translation>
    </message>
    <message>
        <source>Usuń</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>Konto</source>
        <translation>Account</translation>
    </message>
    <message>
        <source>Brak</source>
        <translation>None</translation>
    </message>
    <message>
        <source>Bramka zapasowa</source>
        <translation>Fallback gateway</translation>
    </message>
    <message>
        <source>Konta SMTP, przez które wiadomość idzie, gdy wybrany serwer nie odpowiada</source>
        <translation>SMTP accounts a message goes through when the chosen server does not answer</translation>
    </message>
    <message>
        <source>Konta zapasowe</source>
        <translation>Fallback accounts</translation>
    </message>
    <message>
        <source>Zmień nazwę konta</source>
        <translation>Rename the account</translation>
    </message>
    <message>
        <source>Nowe konto SMTP</source>
        <translation>New SMTP account</translation>
    </message>
    <message>
        <source>Nazwa konta</source>
        <translation>Account name</translation>
    </message>
</context>
<context>
    <name>TMainForm</name>
    <message>
        <source> Wysyłki</source>
        <translation> Queue</translation>
    </message>
    <message>
        <source>Ukryj</source>
        <translation>Hide</translation>
    </message>
    <message>
        <source>Ukryj okno</source>
        <translation>Hide the window</translation>
    </message>
    <message>
        <source>Pokaż okno aplikacji</source>
        <translation>Show the application window</translation>
    </message>
    <message>
        <source>Wstrzymaj</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Wstrzymaj wysyłki</source>
        <translation>Pause sending</translation>
    </message>
    <message>
        <source>Wznów</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>Wznów wysyłki</source>
        <translation>Resume sending</translation>
    </message>
    <message>
        <source>Usuń</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Usuń wiadomość z wysyłek</source>
        <translation>Delete the message from the queue</translation>
    </message>
    <message>
        <source>Konfiguracja</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Konfiguracja programu</source>
        <translation>Program settings</translation>
    </message>
    <message>
        <source>Wyślij</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>Wyślij natychmiast zaznaczoną wiadomość</source>
        <translation>Send the selected message now</translation>
    </message>
    <message>
        <source>Info o programie</source>
        <translation>About the program</translation>
    </message>
    <message>
        <source>Zakończ</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>Ukryj okno aplikacji</source>
        <translation>Hide the application window</translation>
    </message>
    <message>
        <source>Wyczyść LOG</source>
        <translation>Clear LOG</translation>
    </message>
    <message>
        <source>Odśwież</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>Błędy</source>
        <translation>Errors</translation>
    </message>
    <message>
        <source>Wyłącz</source>
        <translation>No filter</translation>
    </message>
    <message>
        <source>Typ</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>Adresat</source>
        <translation>Recipient</translation>
    </message>
    <message>
        <source>Temat</source>
        <translation>Subject</translation>
    </message>
    <message>
        <source>Wiadomość</source>
        <translation>Message</translation>
    </message>
    <message>
        <source>Czas</source>
        <translation>Time</translation>
    </message>
</context>
<context>
    <name>TMessageProvider</name>
    <message>
        <source>Czy usunąć wiadomość?</source>
        <translation>Delete the message?</translation>
    </message>
    <message>
        <source>Parametry e-mail oraz SMS nie są skonfigurowane.</source>
        <translation>Neither e-mail nor SMS is configured.</translation>
    </message>
    <message>
        <source>Należy uruchomić chociaż jeden kanał wysyłki.</source>
        <translation>Set up at least one sending channel.</translation>
    </message>
</context>
<context>
    <name>TPWInfoFrm</name>
    <message>
        <source>Corvane Parcelwick
Wersja: version
Program jest składnikiem Systemów Corvane
© Corvane
Wszelkie prawa zastrzeżone.</source>
        <translation>Corvane Parcelwick
Version: version
The program is a component of Corvane Systems
© Corvane
All rights reserved.</translation>
    </message>
</context>
<context>
    <name>TTrayController</name>
    <message>
        <source>Parcelwick uruchomiony</source>
        <translation>Parcelwick started</translation>
    </message>
    <message>
        <source>Parcelwick działa w tle</source>
        <translation>Parcelwick is running in the background</translation>
    </message>
    <message>
        <source>Przyjęto wiadomość do wysyłki dla:</source>
        <translation>Message accepted for sending to:</translation>
    </message>
</context>
<context>
    <name>parcelwick::ui::AccountCheckWindow</name>
    <message>
        <source>ustawienia</source>
        <translation>settings</translation>
    </message>
    <message>
        <source>połączenie</source>
        <translation>connection</translation>
    </message>
    <message>
        <source>szyfrowanie TLS</source>
        <translation>TLS encryption</translation>
    </message>
    <message>
        <source>certyfikat serwera</source>
        <translation>server certificate</translation>
    </message>
    <message>
        <source>gotowość serwera</source>
        <translation>server readiness</translation>
    </message>
    <message>
        <source>logowanie</source>
        <translation>login</translation>
    </message>
    <message>
        <source>odpowiedź bramki</source>
        <translation>gateway answer</translation>
    </message>
    <message>
        <source>Sprawdzenie konta: %1</source>
        <translation>Account check: %1</translation>
    </message>
    <message>
        <source>Wszystkie kroki potrzebne do wysyłki powiodły się. Nie wysłano żadnej wiadomości.</source>
        <translation>Every step a delivery needs succeeded. No message was sent.</translation>
    </message>
    <message>
        <source>Sprawdzenie nie powiodło się na kroku „%1”: %2</source>
        <translation>The check failed at the step “%1”: %2</translation>
    </message>
    <message>
        <source>Certyfikat serwera nie został zweryfikowany. Jeśli wiesz, że to certyfikat Twojego serwera, możesz mu zaufać: jego odcisk SHA-256 %1 trafi do pola „Odcisk certyfikatu”. Zaufany będzie tylko ten certyfikat; odnowiony wymaga nowego odcisku.</source>
        <translation>The server&apos;s certificate did not verify. If you know it is your server&apos;s certificate, you can trust it: its SHA-256 fingerprint %1 goes into the field “Certificate fingerprint”. Only this certificate will be trusted; a renewed one needs a new fingerprint.</translation>
    </message>
    <message>
        <source>Ufaj temu certyfikatowi</source>
        <translation>Trust this certificate</translation>
    </message>
    <message>
        <source>Zamknij</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Odcisk %1 wpisano w pole „Odcisk certyfikatu”. Zostanie zapisany przy zamknięciu okna konfiguracji; sprawdź konto jeszcze raz, aby zobaczyć dalsze kroki.</source>
        <translation>The fingerprint %1 is in the field “Certificate fingerprint”. It is saved when the configuration window closes; check the account again to see the further steps.</translation>
    </message>
</context>
</TS>
