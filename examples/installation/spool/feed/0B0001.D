From friend Thu Dec 24 10:00:00 2026 remote from feed
Received: from mail.example by feed.example; Thu, 24 Dec 2026 10:00:05 +0100
From: Pat Friend <friend@mail.example>
To: Ann.Example@11.vesk.example.org
Subject: Re: Greetings
Date: Thu, 24 Dec 2026 10:00:00 +0100
Message-ID: <reply1@mail.example>
Organization: Example Mail Service

Hello Ann,

your netmail came through; this answer travels back into the FTN
network as a netmail to you.

Pat
